#include "core/oneshot.hpp"

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/async.hpp"
#include "core/runtime.hpp"
#include "tests/support/async_test.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

TEST(OneShotTest, ReceiverWaitsForTheValue) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tx.send(std::make_unique<int>(7)));
  });
  auto value = rx.recv();
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, 7);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Closed);  // taken already
  sender.join();
}

TEST(OneShotTest, DroppedSenderWakesTheReceiverClosed) {
  auto [tx, rx] = oneshot<int>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    tx = OneShotSender<int>();
  });
  EXPECT_EQ(rx.recv(), std::nullopt);
  dropper.join();
}

TEST(OneShotTest, SendFailsWithTheValueOnceTheReceiverIsGone) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_FALSE(tx.is_closed());
  rx = OneShotReceiver<std::string>();
  EXPECT_TRUE(tx.is_closed());
  auto result = tx.send("back");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().value, "back");
}

TEST(OneShotTest, CloseRefusesLaterSendsButKeepsAnEarlierValue) {
  {
    auto [tx, rx] = oneshot<int>();
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    ASSERT_TRUE(tx.send(2));
    rx.close();
    EXPECT_EQ(rx.try_recv(), 2);
  }
}

TEST(OneShotTest, SenderIsSpentAfterOneSend) {
  auto [tx, rx] = oneshot<int>();
  ASSERT_TRUE(tx.send(1));
  auto again = tx.send(2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().value, 2);
  EXPECT_EQ(rx.recv(), 1);
}

TEST(OneShotTest, TryRecvAndRecvForBeforeAndAfterTheValue) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Kind::Empty);
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Kind::Timeout);
  ASSERT_TRUE(tx.send(3));
  EXPECT_EQ(rx.recv_for(1s), 3);
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Kind::Closed);
}

awaitable<std::optional<int>> await_value(OneShotReceiver<int>& rx) {
  co_return co_await async_recv(rx);
}

TEST(OneShotTest, CoroutineGetsTheValueOrClosed) {
  Runtime runtime;
  {
    auto [tx, rx] = oneshot<int>();
    auto value = testing::start(runtime, await_value(rx));
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tx.send(11));
    EXPECT_EQ(testing::finish(value), 11);
  }
  {
    auto [tx, rx] = oneshot<int>();
    auto value = testing::start(runtime, await_value(rx));
    std::this_thread::sleep_for(10ms);
    tx = OneShotSender<int>();
    EXPECT_EQ(testing::finish(value), std::nullopt);
  }
}

}  // namespace
}  // namespace tavrin::core
