#include "core/notify.hpp"

#include <atomic>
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

TEST(NotifyTest, NotifyOneWithoutWaiterStoresExactlyOnePermit) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();
  EXPECT_TRUE(notify.wait_for(0ms));
  EXPECT_FALSE(notify.wait_for(20ms));
}

TEST(NotifyTest, NotifyWaitersStoresNoPermit) {
  Notify notify;
  notify.notify_waiters();
  EXPECT_FALSE(notify.wait_for(20ms));
}

TEST(NotifyTest, NotifyOneWakesOneWaiterAtATime) {
  Notify notify;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      notify.wait();
      ++woken;
    });
  }
  std::this_thread::sleep_for(20ms);  // both are waiting
  notify.notify_one();
  ASSERT_TRUE(eventually([&] { return woken == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken, 1);
  notify.notify_one();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 2);
  EXPECT_FALSE(notify.wait_for(0ms));  // both notifications went to waiters
}

TEST(NotifyTest, NotifyWaitersWakesEveryoneWaiting) {
  Notify notify;
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      EXPECT_TRUE(notify.wait_for(5s));
      ++woken;
    });
  }
  std::this_thread::sleep_for(20ms);
  notify.notify_waiters();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 3);
}

awaitable<int> wait_twice(Notify& notify) {
  co_await async_wait(notify);  // the stored permit
  co_await async_wait(notify);  // a real wait
  co_return 2;
}

TEST(NotifyTest, CoroutineConsumesPermitThenWaits) {
  Runtime runtime;
  Notify notify;
  notify.notify_one();
  auto done = testing::start(runtime, wait_twice(notify));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  notify.notify_one();
  EXPECT_EQ(testing::finish(done), 2);
}

awaitable<bool> wait_or_time_out(Notify& notify) {
  auto first = co_await (async_wait(notify) || sleep_for(10ms));
  co_return first.index() == 1;
}

TEST(NotifyTest, CancelledCoroutineWaitLeavesNoWaiterBehind) {
  Runtime runtime;
  Notify notify;
  EXPECT_TRUE(testing::run(runtime, wait_or_time_out(notify)));
  // With the cancelled waiter gone, the notification becomes a permit.
  notify.notify_one();
  EXPECT_TRUE(notify.wait_for(0ms));
}

}  // namespace
}  // namespace tavrin::core
