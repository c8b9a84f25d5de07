#include "core/channel.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async.hpp"
#include "core/runtime.hpp"
#include "tests/support/async_test.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using testing::eventually;

TEST(ChannelTest, BoundedSendBlocksUntilReceiverMakesRoom) {
  auto [tx, rx] = channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<bool> sent{false};
  std::thread sender([&, tx = tx]() mutable {
    EXPECT_TRUE(tx.send(2));
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(ChannelTest, ReceiveLoopEndsWhenLastSenderIsDropped) {
  auto [tx, rx] = channel<std::pair<int, int>>(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(tx.send({p, i}));
    });
  }
  tx = Sender<std::pair<int, int>>();  // only the producers' copies remain

  std::vector<int> next(3, 0);
  int count = 0;
  while (auto message = rx.recv()) {
    auto [p, i] = *message;
    EXPECT_EQ(i, next[p]++) << "producer " << p << " out of order";
    ++count;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(count, 600);
}

TEST(ChannelTest, TrySendTellsFullFromClosedAndGivesTheValueBack) {
  auto [tx, rx] = channel<std::string>(1);
  ASSERT_TRUE(tx.try_send("a"));
  auto full = tx.try_send("b");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, TrySendError<std::string>::Kind::Full);
  EXPECT_EQ(full.error().value, "b");

  rx = Receiver<std::string>();
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send("c");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, TrySendError<std::string>::Kind::Closed);
  EXPECT_EQ(closed.error().value, "c");
  auto sent = tx.send("d");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().value, "d");
}

TEST(ChannelTest, TryRecvAndRecvForReportEmptyTimeoutAndClosed) {
  auto [tx, rx] = channel<int>(2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Empty);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Kind::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  std::thread late([tx = tx]() mutable {
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tx.send(5));
  });
  EXPECT_EQ(rx.recv_for(5s), 5);
  late.join();

  ASSERT_TRUE(tx.send(6));
  tx = Sender<int>();
  EXPECT_EQ(rx.try_recv(), 6);  // closed channels still hand out what they hold
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Closed);
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Kind::Closed);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelTest, ReceiverCloseRefusesSendsButDrainsWhatIsBuffered) {
  auto [tx, rx] = channel<int>(8);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  auto refused = tx.send(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value, 3);
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);  // although a sender is still alive
}

TEST(ChannelTest, DroppingTheReceiverWakesABlockedSenderWithItsValue) {
  auto [tx, rx] = channel<std::unique_ptr<int>>(1);
  ASSERT_TRUE(tx.send(std::make_unique<int>(1)));
  std::thread sender([&tx = tx] {
    auto result = tx.send(std::make_unique<int>(2));
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().value);
    EXPECT_EQ(*result.error().value, 2);
  });
  std::this_thread::sleep_for(20ms);
  rx = Receiver<std::unique_ptr<int>>();
  sender.join();
}

TEST(ChannelTest, BlockedSendersGetInInArrivalOrder) {
  auto [tx, rx] = channel<int>(1);
  ASSERT_TRUE(tx.send(0));
  std::vector<std::thread> senders;
  for (int i = 1; i <= 3; ++i) {
    senders.emplace_back([i, tx = tx]() mutable { ASSERT_TRUE(tx.send(i)); });
    std::this_thread::sleep_for(20ms);  // let it queue before the next one comes
  }
  // A newcomer must not jump the queue either.
  EXPECT_EQ(tx.try_send(99).error().kind, TrySendError<int>::Kind::Full);
  for (int expected = 0; expected <= 3; ++expected) EXPECT_EQ(rx.recv(), expected);
  for (auto& sender : senders) sender.join();
}

TEST(ChannelTest, UnboundedSendersNeverWait) {
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
  EXPECT_EQ(rx.size(), 10000u);
  tx = Sender<int>();
  int expected = 0;
  while (auto value = rx.recv()) EXPECT_EQ(*value, expected++);
  EXPECT_EQ(expected, 10000);
}

TEST(ChannelTest, DefaultHandlesBelongToNoChannel) {
  Sender<int> tx;
  Receiver<int> rx;
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Closed);
}

awaitable<int> sum_until_closed(Receiver<int>& rx) {
  int sum = 0;
  while (auto value = co_await async_recv(rx)) sum += *value;
  co_return sum;
}

TEST(ChannelTest, CoroutineReceiveLoopEndsWhenSendersAreGone) {
  Runtime runtime;
  auto [tx, rx] = channel<int>(2);
  auto sum = testing::start(runtime, sum_until_closed(rx));
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(tx.send(i));
  });
  EXPECT_EQ(testing::finish(sum), 5050);
  producer.join();
}

awaitable<int> send_all(Sender<int>& tx, int count) {
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    if (co_await async_send(tx, i)) ++sent;
  }
  co_return sent;
}

TEST(ChannelTest, CoroutineSendWaitsForRoomAndFailsOnceReceiverIsGone) {
  Runtime runtime;
  auto [tx, rx] = channel<int>(1);
  auto sent = testing::start(runtime, send_all(tx, 3));
  EXPECT_EQ(rx.recv(), 0);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(testing::finish(sent), 3);

  ASSERT_TRUE(tx.send(7));  // fills the channel
  auto blocked = testing::start(runtime, send_all(tx, 1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
  rx = Receiver<int>();
  EXPECT_EQ(testing::finish(blocked), 0);
}

awaitable<std::string> send_on_no_channel() {
  Sender<std::string> nowhere;
  auto result = co_await async_send(nowhere, std::string("kept"));
  co_return result ? "sent" : result.error().value;
}

TEST(ChannelTest, CoroutineSendOnNoChannelGivesTheValueBack) {
  Runtime runtime;
  EXPECT_EQ(testing::run(runtime, send_on_no_channel()), "kept");
}

awaitable<std::string> recv_or_time_out(Receiver<int>& rx, std::atomic<bool>& timed_out) {
  auto first = co_await (async_recv(rx) || sleep_for(20ms));
  if (first.index() != 1) co_return "receive should have timed out";
  timed_out = true;
  auto second = co_await async_recv(rx);
  co_return second ? std::to_string(*second) : "closed";
}

TEST(ChannelTest, CancelledCoroutineReceiveLosesNothing) {
  Runtime runtime;
  auto [tx, rx] = channel<int>(1);
  std::atomic<bool> timed_out{false};
  auto result = testing::start(runtime, recv_or_time_out(rx, timed_out));
  ASSERT_TRUE(eventually([&] { return timed_out.load(); }));
  ASSERT_TRUE(tx.send(42));
  EXPECT_EQ(testing::finish(result), "42");
}

}  // namespace
}  // namespace tavrin::core
