#pragma once

// A wake-up signal without data, for "something changed, look again".
//
// `notify_one` wakes the longest-waiting waiter, or, when nobody waits, stores
// a single permit that the next `wait` consumes at once (several such calls
// still store one). `notify_waiters` wakes everyone waiting now and stores
// nothing, so it only reaches waiters that are already registered.

#include <chrono>
#include <memory>
#include <mutex>

#include "core/waiter.hpp"

namespace tavrin::core {

namespace detail {

struct AsyncAccess;

class NotifyState {
 public:
  void notify_one();
  void notify_waiters();
  /// True when a stored permit was consumed; otherwise queues `waiter`.
  bool start(const std::shared_ptr<Waiter>& waiter);
  /// True when `waiter` was still waiting and has been taken out.
  bool withdraw(Waiter& waiter);

 private:
  std::mutex mutex_;
  bool permit_ = false;
  WaitQueue waiters_;
};

}  // namespace detail

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  /// Wakes one waiter (first come, first served), or stores one permit.
  void notify_one();
  /// Wakes every current waiter; stores no permit.
  void notify_waiters();
  /// Returns once notified, consuming a stored permit if there is one.
  void wait();
  /// As `wait`, for at most `timeout`; false when it ran out.
  bool wait_for(std::chrono::steady_clock::duration timeout);

 private:
  friend struct detail::AsyncAccess;
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace tavrin::core
