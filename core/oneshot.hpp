#pragma once

// A channel for exactly one value: the usual way to hand a result back from
// other work. Dropping the sender without sending wakes the receiver with a
// closed state; dropping (or closing) the receiver makes the send fail and
// lets the sender notice through `is_closed`.

#include <chrono>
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
class OneShotState {
 public:
  Result<void, SendError<T>> send(T value) {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    if (!receiver_open_ || sender_done_) return unexpected(SendError<T>{std::move(value)});
    value_.emplace(std::move(value));
    sender_done_ = true;
    wakes.take_all(waiters_);
    return {};
  }

  void drop_sender() {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    sender_done_ = true;
    wakes.take_all(waiters_);
  }

  Result<T, RecvError> try_recv() {
    std::lock_guard lock(mutex_);
    if (value_) {
      T value = std::move(*value_);
      value_.reset();
      return value;
    }
    const bool never = sender_done_ || !receiver_open_;
    return unexpected(RecvError(never ? RecvError::Kind::Closed : RecvError::Kind::Empty));
  }

  /// True when the value is there or will never come; otherwise queues `waiter`.
  bool park(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (value_ || sender_done_ || !receiver_open_) return true;
    waiters_.push_back(waiter);
    return false;
  }

  bool withdraw(Waiter& waiter) {
    std::shared_ptr<Waiter> held;
    std::lock_guard lock(mutex_);
    held = waiters_.remove(waiter);
    return held != nullptr;
  }

  void close() {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    wakes.take_all(waiters_);
  }

  void drop_receiver() {
    std::optional<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    dropped.swap(value_);
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return !receiver_open_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  bool sender_done_ = false;  // sent, or dropped without sending
  bool receiver_open_ = true;
  WaitQueue waiters_;
};

}  // namespace detail

/// The sending side of a one-shot channel. Movable, not copyable; spent by `send`.
template <class T>
class OneShotSender {
 public:
  /// A sender of no channel: `send` fails.
  OneShotSender() = default;
  /// Built by `oneshot`.
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { reset(); }

  /// Hands `value` to the receiver. Fails, giving the value back, when the
  /// receiver is closed or gone, or this sender was already used.
  Result<void, SendError<T>> send(T value) {
    if (!state_) return unexpected(SendError<T>{std::move(value)});
    auto result = state_->send(std::move(value));
    reset();  // spent either way
    return result;
  }

  /// True once the receiver is closed or gone (or this sender is spent).
  bool is_closed() const { return !state_ || state_->is_closed(); }

 private:
  void reset() {
    if (auto state = std::move(state_)) state->drop_sender();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

/// The receiving side of a one-shot channel. Movable, not copyable.
template <class T>
class OneShotReceiver {
 public:
  /// A receiver of no channel: always closed.
  OneShotReceiver() = default;
  /// Built by `oneshot`.
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { reset(); }

  /// The value, waiting for it; nullopt when the sender went away without
  /// sending (or the value was already taken).
  std::optional<T> recv() {
    auto result =
        detail::recv_blocking<T>([&] { return try_recv(); }, [&](const auto& w) { return state_->park(w); });
    if (!result) return std::nullopt;
    return std::move(*result);
  }

  /// The value without waiting: Empty, or Closed when it will never come.
  Result<T, RecvError> try_recv() {
    if (!state_) return unexpected(RecvError(RecvError::Kind::Closed));
    return state_->try_recv();
  }

  /// As `recv`, waiting at most `timeout`: Timeout, or Closed.
  Result<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    return detail::recv_blocking_for<T>(
        timeout, [&] { return try_recv(); }, [&](const auto& w) { return state_->park(w); },
        [&](Waiter& w) { return state_->withdraw(w); });
  }

  /// Makes any later send fail; a value sent before stays receivable,
  /// otherwise receiving gives Closed from now on.
  void close() {
    if (state_) state_->close();
  }

 private:
  friend struct detail::AsyncAccess;

  void reset() {
    if (auto state = std::move(state_)) state->drop_receiver();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

/// A one-shot channel.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace tavrin::core
