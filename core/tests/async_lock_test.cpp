#include "core/async_lock.hpp"

#include <atomic>
#include <mutex>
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

// Records the order in which parties got the lock.
struct Order {
  std::mutex mutex;
  std::vector<std::string> names;
  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return names;
  }
};

awaitable<void> add_under_mutex(AsyncMutex& mutex, int& counter, int times) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await async_lock(mutex);
    ++counter;
  }
}

TEST(AsyncLockTest, MutexExcludesThreadsAndCoroutinesAlike) {
  Runtime runtime;
  AsyncMutex mutex;
  int counter = 0;  // deliberately unsynchronised but for the mutex
  std::vector<std::future<void>> coroutines;
  for (int i = 0; i < 4; ++i)
    coroutines.push_back(testing::start(runtime, add_under_mutex(mutex, counter, 500)));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 500; ++j) {
        auto guard = mutex.lock();
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& coroutine : coroutines) testing::finish(coroutine);
  EXPECT_EQ(counter, 4000);
}

TEST(AsyncLockTest, GuardsMoveAndReleaseOnce) {
  AsyncMutex mutex;
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard && guard->owns_lock());
  EXPECT_FALSE(mutex.try_lock());

  LockGuard moved = std::move(*guard);
  EXPECT_FALSE(guard->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  guard.reset();  // the moved-from guard releases nothing
  EXPECT_FALSE(mutex.try_lock());

  moved.unlock();
  EXPECT_FALSE(moved);
  moved.unlock();  // a second release is a no-op
  auto again = mutex.try_lock();
  EXPECT_TRUE(again);
  again.reset();
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncLockTest, ReadersShareAndWritersExclude) {
  AsyncRwLock lock;
  auto first = lock.try_read();
  auto second = lock.try_read();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(lock.try_write());
  first.reset();
  EXPECT_FALSE(lock.try_write());
  second.reset();
  auto writer = lock.try_write();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
}

TEST(AsyncLockTest, QueuedWriterGoesBeforeReadersThatCameLater) {
  AsyncRwLock lock;
  Order order;
  auto reading = lock.read();

  std::thread writer([&] {
    auto guard = lock.write();
    order.add("writer");
    std::this_thread::sleep_for(5ms);
  });
  // Once the writer queues, even a reader is turned away although only readers hold the lock.
  ASSERT_TRUE(eventually([&] { return !lock.try_read().has_value(); }));

  std::thread reader([&] {
    auto guard = lock.read();
    order.add("reader");
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(order.get().empty());

  reading.unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(order.get(), (std::vector<std::string>{"writer", "reader"}));
}

awaitable<void> take_in_turn(AsyncRwLock& lock, bool write, std::string name, Order& order) {
  LockGuard guard;
  if (write) {
    guard = co_await async_write(lock);
  } else {
    guard = co_await async_read(lock);
  }
  order.add(std::move(name));
}

TEST(AsyncLockTest, CoroutinesAndThreadsAreServedInArrivalOrder) {
  Runtime runtime;
  AsyncRwLock lock;
  Order order;
  auto held = lock.write();

  std::vector<std::future<void>> waits;
  waits.push_back(testing::start(runtime, take_in_turn(lock, false, "reader 1", order)));
  std::this_thread::sleep_for(20ms);  // each one queues before the next arrives
  waits.push_back(testing::start(runtime, take_in_turn(lock, true, "writer 2", order)));
  std::this_thread::sleep_for(20ms);
  std::thread reader3([&] {
    auto guard = lock.read();
    order.add("reader 3");
  });
  std::this_thread::sleep_for(20ms);
  waits.push_back(testing::start(runtime, take_in_turn(lock, true, "writer 4", order)));
  std::this_thread::sleep_for(20ms);

  held.unlock();
  for (auto& wait : waits) testing::finish(wait);
  reader3.join();
  EXPECT_EQ(order.get(), (std::vector<std::string>{"reader 1", "writer 2", "reader 3", "writer 4"}));
}

awaitable<bool> write_or_time_out(AsyncRwLock& lock) {
  auto result = co_await (async_write(lock) || sleep_for(20ms));
  co_return result.index() == 1;
}

TEST(AsyncLockTest, CancelledWriterLetsTheReadersBehindItThrough) {
  Runtime runtime;
  AsyncRwLock lock;
  auto reading = lock.read();
  auto gave_up = testing::start(runtime, write_or_time_out(lock));
  ASSERT_TRUE(eventually([&] { return !lock.try_read().has_value(); }));  // the writer is queued

  std::atomic<bool> read{false};
  std::thread reader([&] {
    auto guard = lock.read();  // queued behind the writer
    read = true;
  });
  EXPECT_TRUE(testing::finish(gave_up));
  reader.join();
  EXPECT_TRUE(read);
  reading.unlock();
  EXPECT_TRUE(lock.try_write());
}

TEST(AsyncLockTest, GuardKeepsASharedLockAlive) {
  std::weak_ptr<AsyncRwLock> weak;
  {
    LockGuard guard;
    {
      auto lock = std::make_shared<AsyncRwLock>();
      weak = lock;
      guard = lock->write();
    }
    EXPECT_FALSE(weak.expired());
    EXPECT_FALSE(weak.lock()->try_read());
  }
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tavrin::core
