#pragma once

// The one waiting mechanism under every channel, lock and notification.
//
// A primitive keeps its blocked parties in a FIFO `WaitQueue` under its own
// mutex. To wake a party it takes the waiter out of the queue, sets whatever it
// hands over (a permit, a value, "sent"), and after releasing its mutex calls
// `resume()`. A thread waiter then returns from `wait`; an async waiter (see
// core/async.hpp) posts its completion to the waiting coroutine's executor.
//
// Leaving the queue is the single point of truth: whoever takes a waiter out
// (the primitive granting it, or the waiter withdrawing on time-out or
// cancellation) owns its outcome, so a grant and a time-out never both happen.
//
// A waiter is held by `std::shared_ptr` while queued. Removing it from a queue
// hands the reference back to the caller, who must drop it only after
// releasing the primitive's mutex: dropping an async waiter may destroy a
// coroutine frame, whose destructors may come back to the same primitive.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::core {

class WaitQueue;

/// One party blocked on a primitive. Primitives derive their own waiter types
/// from this to carry what they hand over.
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  /// Wakes the party. Called once, after the waiter left its queue, without
  /// holding the primitive's mutex.
  virtual void resume() = 0;

 private:
  friend class WaitQueue;
  WaitQueue* queue_ = nullptr;
  std::list<std::shared_ptr<Waiter>>::iterator position_;
};

/// A FIFO of waiters; every member is guarded by the owning primitive's mutex.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  ~WaitQueue();

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }

  /// Appends `waiter`, which must not be queued anywhere.
  void push_back(std::shared_ptr<Waiter> waiter);
  /// The first waiter, or nullptr when empty.
  Waiter* front() const { return items_.empty() ? nullptr : items_.front().get(); }
  /// Takes out the first waiter; nullptr when empty.
  std::shared_ptr<Waiter> pop_front();
  /// Takes `waiter` out if it is in this queue; nullptr otherwise.
  std::shared_ptr<Waiter> remove(Waiter& waiter);

 private:
  std::list<std::shared_ptr<Waiter>> items_;
};

/// Waiters taken out under a primitive's mutex, resumed once it is released.
/// Resumes whatever is left when destroyed, so declare it before the lock.
class WakeList {
 public:
  WakeList() = default;
  WakeList(const WakeList&) = delete;
  WakeList& operator=(const WakeList&) = delete;
  ~WakeList() { wake_all(); }

  void add(std::shared_ptr<Waiter> waiter) { waiters_.push_back(std::move(waiter)); }
  /// Moves every waiter of `queue` here, in order.
  void take_all(WaitQueue& queue);
  /// Resumes the collected waiters in order and forgets them.
  void wake_all();

 private:
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

/// A blocked thread. `Base` is the primitive's waiter type.
template <class Base = Waiter>
class ThreadWaiter final : public Base {
 public:
  /// Blocks until resumed.
  void wait() {
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return resumed_; });
  }

  /// Blocks until resumed or `deadline`; false at the deadline.
  template <class Clock, class Duration>
  bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock lock(mutex_);
    return woken_.wait_until(lock, deadline, [this] { return resumed_; });
  }

  void resume() override {
    std::lock_guard lock(mutex_);
    resumed_ = true;
    woken_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool resumed_ = false;
};

/// Blocks the calling thread on a primitive: `start(waiter)` either completes
/// at once (true) or queues the waiter (false), and the thread then waits
/// until resumed. Returns the waiter so the caller can read what it was handed.
template <class W, class Start>
std::shared_ptr<ThreadWaiter<W>> block_on(Start&& start) {
  auto waiter = std::make_shared<ThreadWaiter<W>>();
  if (!start(waiter)) waiter->wait();
  return waiter;
}

/// As `block_on`, up to `deadline`. At the deadline `withdraw(waiter)` is
/// tried: when it takes the waiter out, nullptr is returned; when the
/// primitive got there first, the waiter counts as resumed.
template <class W, class Clock, class Duration, class Start, class Withdraw>
std::shared_ptr<ThreadWaiter<W>> block_on_until(const std::chrono::time_point<Clock, Duration>& deadline,
                                                Start&& start, Withdraw&& withdraw) {
  auto waiter = std::make_shared<ThreadWaiter<W>>();
  if (start(waiter) || waiter->wait_until(deadline)) return waiter;
  if (withdraw(*waiter)) return nullptr;
  return waiter;
}

}  // namespace tavrin::core
