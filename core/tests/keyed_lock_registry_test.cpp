#include "core/keyed_lock_registry.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

TEST(KeyedLockRegistryTest, SameKeyGivesTheSameLockWhileItLives) {
  KeyedLockRegistry registry;
  auto a = registry.lock_for("session-a");
  EXPECT_EQ(registry.lock_for("session-a"), a);
  EXPECT_NE(registry.lock_for("session-b"), a);
}

TEST(KeyedLockRegistryTest, ReleasedLockIsReplacedByANewOne) {
  KeyedLockRegistry registry;
  std::weak_ptr<AsyncRwLock> old = registry.lock_for("s");
  EXPECT_TRUE(old.expired());  // the registry itself keeps nothing alive
  auto fresh = registry.lock_for("s");
  EXPECT_TRUE(fresh->try_write());
  EXPECT_EQ(registry.size(), 1u);
}

TEST(KeyedLockRegistryTest, AGuardAloneKeepsTheKeysLock) {
  KeyedLockRegistry registry;
  auto guard = registry.lock_for("s")->write();
  auto same = registry.lock_for("s");
  EXPECT_FALSE(same->try_read());
  guard.unlock();
  EXPECT_TRUE(same->try_read());
}

TEST(KeyedLockRegistryTest, AnyCallForgetsDeadLocksOfEveryKey) {
  KeyedLockRegistry registry;
  auto kept = registry.lock_for("kept");
  {
    auto a = registry.lock_for("a");
    auto b = registry.lock_for("b");
    auto c = registry.lock_for("c");
    EXPECT_EQ(registry.size(), 4u);
  }
  EXPECT_EQ(registry.size(), 4u);  // dead, but not yet forgotten
  EXPECT_EQ(registry.lock_for("kept"), kept);
  EXPECT_EQ(registry.size(), 1u);
}

TEST(KeyedLockRegistryTest, WritersOfOneKeyNeverOverlap) {
  KeyedLockRegistry registry;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto guard = registry.lock_for("session")->write();
        if (++inside > 1) overlapped = true;
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace tavrin::core
