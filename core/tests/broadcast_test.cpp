#include "core/broadcast.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/async.hpp"
#include "core/runtime.hpp"
#include "tests/support/async_test.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

TEST(BroadcastTest, LaggingReceiverLearnsHowManyItMissedThenReadsTheRest) {
  auto [tx, rx] = broadcast<int>(2);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(tx.send(i), 1u);
  EXPECT_EQ(rx.recv().error(), RecvError::lagged(3));
  EXPECT_EQ(rx.recv(), 4);
  EXPECT_EQ(rx.recv(), 5);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Empty);
  tx = BroadcastSender<int>();
  EXPECT_EQ(rx.recv().error(), RecvError::Kind::Closed);
}

TEST(BroadcastTest, LagIsReportedBeforeCloseAndOnlyOnce) {
  auto [tx, rx] = broadcast<int>(1);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  tx = BroadcastSender<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::lagged(1));
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Closed);
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Kind::Closed);
}

TEST(BroadcastTest, NewReceiversSeeOnlyLaterMessages) {
  auto [tx, first] = broadcast<std::string>(8);
  ASSERT_TRUE(tx.send("before"));
  auto second = tx.subscribe();
  auto third = first.resubscribe();
  EXPECT_EQ(tx.receiver_count(), 3u);
  EXPECT_EQ(tx.send("after"), 3u);

  EXPECT_EQ(first.recv(), "before");
  EXPECT_EQ(first.recv(), "after");
  for (auto* late : {&second, &third}) {
    EXPECT_EQ(late->recv(), "after");
    EXPECT_EQ(late->try_recv().error(), RecvError::Kind::Empty);
  }
}

TEST(BroadcastTest, SendWithoutReceiversFailsAndKeepsNothing) {
  auto [tx, rx] = broadcast<std::string>(4);
  rx = BroadcastReceiver<std::string>();
  EXPECT_EQ(tx.receiver_count(), 0u);
  auto result = tx.send("lost");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().value, "lost");

  auto late = tx.subscribe();
  ASSERT_TRUE(tx.send("seen"));
  EXPECT_EQ(late.recv(), "seen");
}

TEST(BroadcastTest, EveryReceiverGetsItsOwnCopyInOrder) {
  auto [tx, rx] = broadcast<int>(16);
  std::vector<BroadcastReceiver<int>> receivers;
  for (int i = 0; i < 3; ++i) receivers.push_back(tx.subscribe());
  receivers.push_back(std::move(rx));
  std::vector<std::thread> readers;
  std::vector<std::vector<int>> seen(receivers.size());
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    readers.emplace_back([&, r] {
      while (auto value = receivers[r].recv()) seen[r].push_back(*value);
    });
  }
  for (int i = 0; i < 10; ++i) ASSERT_EQ(tx.send(i), 4u);
  tx = BroadcastSender<int>();
  for (auto& reader : readers) reader.join();
  for (auto& values : seen) EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(BroadcastTest, RecvForTimesOutAndWakesOnSend) {
  auto [tx, rx] = broadcast<int>(2);
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Kind::Timeout);
  std::thread late([tx = tx]() mutable {
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tx.send(9));
  });
  EXPECT_EQ(rx.recv_for(5s), 9);
  late.join();
}

TEST(BroadcastTest, ClosedOnlyWhenTheLastSenderCopyIsGone) {
  auto [tx, rx] = broadcast<int>(2);
  auto copy = tx;
  tx = BroadcastSender<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Empty);
  std::thread closer([copy = std::move(copy)]() mutable {
    std::this_thread::sleep_for(10ms);
    copy = BroadcastSender<int>();
  });
  EXPECT_EQ(rx.recv().error(), RecvError::Kind::Closed);  // woken by the drop
  closer.join();
}

awaitable<std::vector<std::string>> collect(BroadcastReceiver<int>& rx) {
  std::vector<std::string> events;
  for (;;) {
    auto result = co_await async_recv(rx);
    if (result) {
      events.push_back(std::to_string(*result));
    } else if (result.error().kind == RecvError::Kind::Lagged) {
      events.push_back("lagged " + std::to_string(result.error().missed));
    } else {
      events.push_back("closed");
      co_return events;
    }
  }
}

TEST(BroadcastTest, CoroutineReceiverSeesMessagesLagAndClose) {
  Runtime runtime;
  auto [tx, rx] = broadcast<int>(2);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(tx.send(i));
  auto events = testing::start(runtime, collect(rx));
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);  // the coroutine is waiting by now
    ASSERT_TRUE(tx.send(6));
  });
  EXPECT_EQ(testing::finish(events), (std::vector<std::string>{"lagged 3", "4", "5", "6", "closed"}));
  sender.join();
}

}  // namespace
}  // namespace tavrin::core
