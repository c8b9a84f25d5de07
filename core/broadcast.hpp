#pragma once

// Many-to-many broadcast: every receiver sees every message sent after it
// subscribed, each getting its own copy.
//
// The channel keeps the last `capacity` messages. A receiver that falls
// further behind does not hold senders back: its next receive reports
// `RecvError::lagged(n)` with the number of messages it lost, and it then
// continues from the oldest message still kept. Once every sender is gone a
// receiver reads what is left and then gets Closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/waiter.hpp"

namespace tavrin::core {

namespace detail {

struct AsyncAccess;

template <class T>
class BroadcastState {
 public:
  explicit BroadcastState(std::size_t capacity) : capacity_(capacity) {}

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) wakes.take_all(waiters_);
  }

  /// Registers a receiver; returns the position it starts reading from.
  std::uint64_t subscribe() {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return tail();
  }

  void unsubscribe() {
    std::deque<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (--receivers_ == 0) {
      // Nobody can read what is kept any more: new receivers start at the tail.
      head_ = tail();
      dropped.swap(ring_);
    }
  }

  Result<std::size_t, SendError<T>> send(T value) {
    std::optional<T> evicted;  // destroyed after the lock is released
    WakeList wakes;
    std::lock_guard lock(mutex_);
    if (receivers_ == 0) return unexpected(SendError<T>{std::move(value)});
    ring_.push_back(std::move(value));
    if (ring_.size() > capacity_) {
      evicted.emplace(std::move(ring_.front()));
      ring_.pop_front();
      ++head_;
    }
    wakes.take_all(waiters_);
    return receivers_;
  }

  /// Reads the message at `next` and advances it, or reports why not.
  Result<T, RecvError> try_recv(std::uint64_t& next) {
    std::lock_guard lock(mutex_);
    if (next < head_) {
      const std::uint64_t missed = head_ - next;
      next = head_;
      return unexpected(RecvError::lagged(missed));
    }
    if (next < tail()) {
      T value = ring_[static_cast<std::size_t>(next - head_)];
      ++next;
      return value;
    }
    return unexpected(RecvError(senders_ == 0 ? RecvError::Kind::Closed : RecvError::Kind::Empty));
  }

  /// True when a receiver at `next` has something to read (or learn);
  /// otherwise queues `waiter` until the next send or the last sender leaves.
  bool park(const std::shared_ptr<Waiter>& waiter, std::uint64_t next) {
    std::lock_guard lock(mutex_);
    if (next < tail() || senders_ == 0) return true;
    waiters_.push_back(waiter);
    return false;
  }

  bool withdraw(Waiter& waiter) {
    std::shared_ptr<Waiter> held;
    std::lock_guard lock(mutex_);
    held = waiters_.remove(waiter);
    return held != nullptr;
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(mutex_);
    return receivers_;
  }

 private:
  std::uint64_t tail() const { return head_ + ring_.size(); }

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<T> ring_;      // the kept messages, oldest first
  std::uint64_t head_ = 0;  // position of ring_.front()
  std::size_t senders_ = 1;
  std::size_t receivers_ = 0;
  WaitQueue waiters_;
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

/// The sending side of a broadcast channel. Copies share the channel.
template <class T>
class BroadcastSender {
 public:
  /// A sender of no channel: every send fails.
  BroadcastSender() = default;
  /// Built by `broadcast`.
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(const BroadcastSender& other) {
    if (this != &other) *this = BroadcastSender(other);
    return *this;
  }
  BroadcastSender& operator=(BroadcastSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BroadcastSender() { reset(); }

  /// Sends `value` to every current receiver; returns how many there are.
  /// With no receiver the value is not kept and comes back in the error.
  Result<std::size_t, SendError<T>> send(T value) {
    if (!state_) return unexpected(SendError<T>{std::move(value)});
    return state_->send(std::move(value));
  }

  /// A new receiver that sees only messages sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  /// How many receivers exist now.
  std::size_t receiver_count() const { return state_ ? state_->receiver_count() : 0; }

 private:
  void reset() {
    if (auto state = std::move(state_)) state->drop_sender();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

/// The receiving side of a broadcast channel. Movable, not copyable; use
/// `resubscribe` for another receiver.
template <class T>
class BroadcastReceiver {
 public:
  /// A receiver of no channel: always closed.
  BroadcastReceiver() = default;
  /// Subscribes to `state` (null: a receiver of no channel).
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
    if (state_) next_ = state_->subscribe();
  }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  ~BroadcastReceiver() { reset(); }

  /// The next message, waiting for one: Lagged when messages were lost, Closed
  /// once every sender is gone and everything was read.
  Result<T, RecvError> recv() {
    return detail::recv_blocking<T>([&] { return try_recv(); },
                                    [&](const auto& w) { return state_->park(w, next_); });
  }

  /// The next message without waiting: Empty, Lagged or Closed.
  Result<T, RecvError> try_recv() {
    if (!state_) return unexpected(RecvError(RecvError::Kind::Closed));
    return state_->try_recv(next_);
  }

  /// As `recv`, waiting at most `timeout`: Timeout, Lagged or Closed.
  Result<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    return detail::recv_blocking_for<T>(
        timeout, [&] { return try_recv(); }, [&](const auto& w) { return state_->park(w, next_); },
        [&](Waiter& w) { return state_->withdraw(w); });
  }

  /// A new receiver of the same channel that sees only messages sent from now on.
  BroadcastReceiver resubscribe() const { return BroadcastReceiver(state_); }

 private:
  friend struct detail::AsyncAccess;

  void reset() {
    if (auto state = std::move(state_)) state->unsubscribe();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;  // position of the next message to read
};

/// A broadcast channel keeping the last `capacity` messages (at least 1).
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity);
  return {BroadcastSender<T>(state), BroadcastReceiver<T>(state)};
}

}  // namespace tavrin::core
