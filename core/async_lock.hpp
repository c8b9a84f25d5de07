#pragma once

// Locks that threads and coroutines share, granted strictly first come, first
// served: a queued writer holds back every reader that arrives after it, and a
// release hands the lock straight to the next in line, so nobody can barge in
// between. Per-session write ordering relies on this.
//
// Both locks are a counting semaphore underneath: a mutex has one permit; a
// read-write lock has `kMaxReaders`, a reader takes one and a writer takes all.
//
// A guard keeps its lock alive: when the lock is owned by a `std::shared_ptr`
// (as `KeyedLockRegistry` hands them out), the guard holds a reference too,
// so dropping every other handle while the guard lives cannot make a second,
// independent lock appear for the same thing.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "core/waiter.hpp"

namespace tavrin::core {

namespace detail {

struct AsyncAccess;

class LockState {
 public:
  /// A waiter for `permits` permits; leaving the queue means they were granted.
  struct Waiter : core::Waiter {
    std::size_t permits = 0;
  };

  explicit LockState(std::size_t permits) : available_(permits) {}

  /// Takes `permits` if nobody waits and they are free.
  bool try_acquire(std::size_t permits);
  /// True when `waiter->permits` were taken at once; otherwise queues it.
  bool start(const std::shared_ptr<Waiter>& waiter);
  /// True when `waiter` was still waiting and has been taken out.
  bool withdraw(Waiter& waiter);
  /// Returns `permits` and grants waiters in order while the first one fits.
  void release(std::size_t permits);

 private:
  void grant(WakeList& wakes);

  std::mutex mutex_;
  std::size_t available_;
  WaitQueue queue_;
};

}  // namespace detail

/// Proof of holding a lock (shared or exclusive); releases it when dropped.
class LockGuard {
 public:
  /// A guard that holds nothing.
  LockGuard() = default;
  LockGuard(LockGuard&& other) noexcept;
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { unlock(); }

  /// True while this guard holds its lock.
  bool owns_lock() const { return state_ != nullptr; }
  explicit operator bool() const { return owns_lock(); }
  /// Releases the lock now; nothing when already released.
  void unlock();

 private:
  friend class AsyncMutex;
  friend class AsyncRwLock;
  friend struct detail::AsyncAccess;

  LockGuard(std::shared_ptr<detail::LockState> state, std::size_t permits, std::shared_ptr<const void> owner)
      : state_(std::move(state)), permits_(permits), owner_(std::move(owner)) {}

  std::shared_ptr<detail::LockState> state_;
  std::size_t permits_ = 0;
  std::shared_ptr<const void> owner_;  // the lock object, when it is shared-owned
};

/// An exclusive lock, FIFO-fair.
class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  /// Blocks until the lock is ours.
  LockGuard lock();
  /// The lock if it is free and nobody waits for it; nullopt otherwise.
  std::optional<LockGuard> try_lock();

 private:
  friend struct detail::AsyncAccess;
  LockGuard guard() const { return LockGuard(state_, 1, weak_from_this().lock()); }

  std::shared_ptr<detail::LockState> state_;
};

/// A shared/exclusive lock, FIFO-fair across readers and writers.
class AsyncRwLock : public std::enable_shared_from_this<AsyncRwLock> {
 public:
  /// How many readers may hold the lock at once; a writer takes them all.
  static constexpr std::size_t kMaxReaders = std::size_t{1} << 29;

  AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  /// Blocks until shared access is ours.
  LockGuard read();
  /// Blocks until exclusive access is ours.
  LockGuard write();
  /// Shared access if free and nobody waits; nullopt otherwise.
  std::optional<LockGuard> try_read();
  /// Exclusive access if free and nobody waits; nullopt otherwise.
  std::optional<LockGuard> try_write();

 private:
  friend struct detail::AsyncAccess;
  LockGuard guard(std::size_t permits) const { return LockGuard(state_, permits, weak_from_this().lock()); }
  LockGuard acquire(std::size_t permits);
  std::optional<LockGuard> try_acquire(std::size_t permits);

  std::shared_ptr<detail::LockState> state_;
};

}  // namespace tavrin::core
