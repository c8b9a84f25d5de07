#include "core/runtime.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "core/async.hpp"
#include "core/async_lock.hpp"
#include "core/channel.hpp"
#include "core/notify.hpp"
#include "tests/support/async_test.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::eventually;

TEST(RuntimeTest, SpawnAndSubmitRunOnTheBlockingPool) {
  Runtime runtime;
  const auto caller = std::this_thread::get_id();
  std::promise<std::thread::id> ran_on;
  ASSERT_TRUE(runtime.spawn([&] { ran_on.set_value(std::this_thread::get_id()); }));
  EXPECT_NE(ran_on.get_future().get(), caller);

  EXPECT_EQ(runtime.submit([] { return 6 * 7; }).get(), 42);
  auto failing = runtime.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(RuntimeTest, PoolGrowsSoTasksMayWaitForEachOther) {
  Runtime runtime(Runtime::Options{.io_threads = 1, .blocking_threads = 2});
  std::promise<void> second_ran;
  auto first = runtime.submit(
      [ran = second_ran.get_future()]() mutable { return ran.wait_for(5s) == std::future_status::ready; });
  runtime.spawn([&] { second_ran.set_value(); });
  EXPECT_TRUE(first.get());
}

TEST(RuntimeTest, FailingTasksGoToTheHook) {
  std::promise<std::string> reported;
  Runtime::Options options;
  options.on_task_failure = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.set_value(e.what());
    }
  };
  Runtime runtime(std::move(options));
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  auto what = reported.get_future();
  ASSERT_EQ(what.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(what.get(), "task failed");
  EXPECT_EQ(runtime.submit([] { return 1; }).get(), 1);  // the worker lives on
}

TEST(RuntimeTest, AfterRunsLaterUnlessCancelled) {
  Runtime runtime;
  std::promise<void> fired;
  const auto start = std::chrono::steady_clock::now();
  auto timer = runtime.after(20ms, [&] { fired.set_value(); });
  EXPECT_TRUE(timer.pending());
  ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_FALSE(timer.pending());
  EXPECT_FALSE(timer.cancel());  // too late

  std::atomic<bool> ran{false};
  auto cancelled = runtime.after(20ms, [&] { ran = true; });
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel());
  EXPECT_FALSE(cancelled.pending());
  std::this_thread::sleep_for(40ms);
  EXPECT_FALSE(ran);

  EXPECT_FALSE(TimerHandle().cancel());
}

// Where a coroutine ran before and after `blocking`, and where the function ran.
struct Sites {
  bool io_before = false;
  bool io_after = false;
  bool fn_on_io = true;
  int value = 0;
};

awaitable<Sites> hop_to_pool(Runtime& runtime) {
  Sites sites;
  auto& io = runtime.io();
  sites.io_before = io.get_executor().running_in_this_thread();
  sites.value = co_await blocking(runtime, [&] {
    sites.fn_on_io = io.get_executor().running_in_this_thread();
    return 42;
  });
  sites.io_after = io.get_executor().running_in_this_thread();
  co_return sites;
}

TEST(RuntimeTest, BlockingRunsOffTheIoThreadsAndResumesOnThem) {
  Runtime runtime;
  auto sites = testing::run(runtime, hop_to_pool(runtime));
  EXPECT_TRUE(sites.io_before);
  EXPECT_FALSE(sites.fn_on_io);
  EXPECT_TRUE(sites.io_after);
  EXPECT_EQ(sites.value, 42);
}

awaitable<std::string> catch_from_pool(Runtime& runtime) {
  try {
    co_await blocking(runtime, [] { throw std::runtime_error("from the pool"); });
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "nothing thrown";
}

TEST(RuntimeTest, BlockingRethrowsInTheCoroutine) {
  Runtime runtime;
  EXPECT_EQ(testing::run(runtime, catch_from_pool(runtime)), "from the pool");
}

awaitable<std::chrono::steady_clock::duration> timed_sleep() {
  const auto start = std::chrono::steady_clock::now();
  co_await sleep_for(20ms);
  co_return std::chrono::steady_clock::now() - start;
}

TEST(RuntimeTest, SleepForSuspendsForTheDuration) {
  Runtime runtime;
  EXPECT_GE(testing::run(runtime, timed_sleep()), 20ms);
}

awaitable<void> throw_later() {
  co_await sleep_for(1ms);
  throw std::runtime_error("detached failure");
}

TEST(RuntimeTest, DetachedCoroutineFailureGoesToTheHook) {
  std::promise<std::string> reported;
  Runtime::Options options;
  options.on_task_failure = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.set_value(e.what());
    }
  };
  Runtime runtime(std::move(options));
  spawn_detached(runtime, throw_later());
  auto what = reported.get_future();
  ASSERT_EQ(what.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(what.get(), "detached failure");
}

TEST(RuntimeTest, ShutdownIsIdempotentAndRefusesNewWork) {
  Runtime runtime;
  runtime.shutdown();
  runtime.shutdown();
  EXPECT_TRUE(runtime.is_shut_down());
  EXPECT_FALSE(runtime.spawn([] {}));
  auto refused = runtime.submit([] { return 1; });
  EXPECT_THROW(refused.get(), std::future_error);
  EXPECT_FALSE(runtime.after(1ms, [] {}).pending());
}

TEST(RuntimeTest, ShutdownDropsQueuedTasksAndWaitsForRunningOnes) {
  Runtime runtime(Runtime::Options{.io_threads = 1, .blocking_threads = 1});
  std::promise<void> release;
  std::atomic<bool> running{false};
  auto first = runtime.submit([&, go = release.get_future()] {
    running = true;
    go.wait();
    return 1;
  });
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  auto queued = runtime.submit([] { return 2; });  // waits for the only worker

  std::thread stopper([&] { runtime.shutdown(); });
  ASSERT_TRUE(eventually([&] { return !runtime.spawn([] {}); }));  // queue dropped by now
  release.set_value();
  stopper.join();
  EXPECT_EQ(first.get(), 1);
  EXPECT_THROW(queued.get(), std::future_error);
}

awaitable<void> stop_from_inside(Runtime& runtime) {
  runtime.shutdown();  // must not wait for the thread it runs on
  co_return;
}

TEST(RuntimeTest, ShutdownFromAnIoThreadDoesNotDeadlock) {
  Runtime runtime;
  spawn_detached(runtime, stop_from_inside(runtime));
  ASSERT_TRUE(eventually([&] { return runtime.is_shut_down(); }));
  runtime.shutdown();  // joins what is left, including that thread
}

// Sets a flag when a coroutine frame holding it is destroyed.
struct Sentinel {
  std::atomic<int>* destroyed;
  explicit Sentinel(std::atomic<int>& counter) : destroyed(&counter) {}
  Sentinel(const Sentinel&) = delete;
  ~Sentinel() { ++*destroyed; }
};

awaitable<void> wait_for_message(Receiver<int> rx, std::atomic<int>& started, std::atomic<int>& destroyed) {
  Sentinel sentinel(destroyed);
  ++started;
  co_await async_recv(rx);
}

awaitable<void> wait_for_notify(Notify& notify, std::atomic<int>& started, std::atomic<int>& destroyed) {
  Sentinel sentinel(destroyed);
  ++started;
  co_await async_wait(notify);
}

awaitable<void> wait_for_write(AsyncRwLock& lock, std::atomic<int>& started, std::atomic<int>& destroyed) {
  Sentinel sentinel(destroyed);
  ++started;
  auto guard = co_await async_write(lock);
}

awaitable<void> wait_for_a_long_time(std::atomic<int>& started, std::atomic<int>& destroyed) {
  Sentinel sentinel(destroyed);
  ++started;
  co_await sleep_for(1h);
}

TEST(RuntimeTest, DestroyingTheRuntimeEndsPendingWaitsWithoutHanging) {
  auto [tx, rx] = channel<int>(1);
  Notify notify;
  AsyncRwLock lock;
  auto held = lock.read();
  std::atomic<int> started{0};
  std::atomic<int> destroyed{0};

  auto runtime = std::make_unique<Runtime>();
  spawn_detached(*runtime, wait_for_message(std::move(rx), started, destroyed));
  spawn_detached(*runtime, wait_for_notify(notify, started, destroyed));
  spawn_detached(*runtime, wait_for_write(lock, started, destroyed));
  spawn_detached(*runtime, wait_for_a_long_time(started, destroyed));
  ASSERT_TRUE(eventually([&] { return started == 4; }));
  ASSERT_TRUE(eventually([&] { return !lock.try_read().has_value(); }));  // the writer is queued
  std::this_thread::sleep_for(10ms);                                      // and the others are parked too

  runtime.reset();
  EXPECT_EQ(destroyed, 4);

  // The primitives are left as if those waits never happened.
  EXPECT_TRUE(tx.is_closed());  // the receiver died with its coroutine
  notify.notify_one();
  EXPECT_TRUE(notify.wait_for(0ms));
  EXPECT_TRUE(lock.try_read());
  held.unlock();
  EXPECT_TRUE(lock.try_write());
}

awaitable<void> lock_then_wait(AsyncMutex& mutex, Notify& never) {
  auto guard = co_await async_lock(mutex);
  co_await async_wait(never);
}

TEST(RuntimeTest, WorkAfterShutdownGoesNowhereSafely) {
  AsyncMutex mutex;
  Notify never;
  auto runtime = std::make_unique<Runtime>();
  auto [tx, rx] = channel<int>(1);
  spawn_detached(*runtime, lock_then_wait(mutex, never));
  ASSERT_TRUE(eventually([&] { return !mutex.try_lock().has_value(); }));
  runtime->shutdown();
  // Waking a coroutine of a stopped runtime only queues it; destroying the
  // runtime then destroys it, releasing its lock.
  never.notify_one();
  runtime.reset();
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace tavrin::core
