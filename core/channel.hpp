#pragma once

// Many-to-one channels, bounded or not, usable from threads and (through
// core/async.hpp) from coroutines.
//
// The channel closes when its last `Sender` is dropped or when the receiver
// calls `close()` or is dropped. A closed channel still hands out what it
// buffered; `recv` gives nullopt only once it is closed and drained, which is
// how a long-lived receive loop learns to end. A bounded channel blocks
// senders while full and lets them in strictly in arrival order: a slot freed
// by the receiver goes to the sender that has waited longest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "core/waiter.hpp"

namespace tavrin::core {

/// Why a receive gave no value. Shared by every channel kind.
struct RecvError {
  enum class Kind {
    Empty,    ///< nothing to read yet (try_recv)
    Timeout,  ///< nothing arrived in time (recv_for)
    Lagged,   ///< a broadcast receiver fell behind; `missed` messages are gone
    Closed,   ///< nothing more will ever arrive
  };
  Kind kind;
  /// How many messages were skipped; set for Lagged only.
  std::uint64_t missed = 0;

  RecvError(Kind k) : kind(k) {}  // NOLINT: a bare kind reads well in comparisons
  static RecvError lagged(std::uint64_t missed) {
    RecvError error(Kind::Lagged);
    error.missed = missed;
    return error;
  }
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

/// The receiving side is gone; the value comes back.
template <class T>
struct SendError {
  T value;
};

/// A `try_send` that could not deliver; the value comes back.
template <class T>
struct TrySendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;
};

namespace detail {

struct AsyncAccess;

/// Takes the next value with `try_recv`, parking this thread with `park`
/// while it says Empty; any other outcome is returned as it is.
template <class T, class TryRecv, class Park>
Result<T, RecvError> recv_blocking(TryRecv&& try_recv, Park&& park) {
  for (;;) {
    auto result = try_recv();
    if (result || result.error().kind != RecvError::Kind::Empty) return result;
    block_on<Waiter>(park);
  }
}

/// As `recv_blocking`, giving Timeout once `timeout` has passed; `withdraw`
/// takes the waiter back out of its queue at the deadline.
template <class T, class TryRecv, class Park, class Withdraw>
Result<T, RecvError> recv_blocking_for(std::chrono::steady_clock::duration timeout, TryRecv&& try_recv,
                                       Park&& park, Withdraw&& withdraw) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto result = try_recv();
    if (result || result.error().kind != RecvError::Kind::Empty) return result;
    if (!block_on_until<Waiter>(deadline, park, withdraw))
      return unexpected(RecvError(RecvError::Kind::Timeout));
  }
}

template <class T>
class ChannelState {
 public:
  /// A sender waiting for room; the receiver moves `value` in and sets `sent`.
  struct SendWaiter : Waiter {
    std::optional<T> value;
    bool sent = false;
  };

  explicit ChannelState(std::size_t capacity) : capacity_(capacity) {}

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) wakes.take_all(receivers_);
  }

  /// Delivers `waiter->value` now (sets `sent`) or finds the channel closed;
  /// true in both cases. False: queued until room frees up or it closes.
  bool start_send(const std::shared_ptr<SendWaiter>& waiter) {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    if (closed_) return true;
    if (buffer_.size() < capacity_ && blocked_senders_.empty()) {
      buffer_.push_back(std::move(*waiter->value));
      waiter->value.reset();
      waiter->sent = true;
      wakes.take_all(receivers_);
      return true;
    }
    blocked_senders_.push_back(waiter);
    return false;
  }

  /// True when `waiter` was still waiting and has been taken out.
  bool withdraw_sender(Waiter& waiter) {
    std::shared_ptr<Waiter> held;
    std::lock_guard lock(mutex_);
    held = blocked_senders_.remove(waiter);
    return held != nullptr;
  }

  Result<void, TrySendError<T>> try_send(T value) {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    if (closed_) return unexpected(TrySendError<T>{TrySendError<T>::Kind::Closed, std::move(value)});
    if (buffer_.size() >= capacity_ || !blocked_senders_.empty()) {
      return unexpected(TrySendError<T>{TrySendError<T>::Kind::Full, std::move(value)});
    }
    buffer_.push_back(std::move(value));
    wakes.take_all(receivers_);
    return {};
  }

  Result<T, RecvError> try_recv() {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    if (buffer_.empty()) {
      return unexpected(
          RecvError(closed_ || senders_ == 0 ? RecvError::Kind::Closed : RecvError::Kind::Empty));
    }
    T value = std::move(buffer_.front());
    buffer_.pop_front();
    if (auto next = blocked_senders_.pop_front()) {
      auto& sender = static_cast<SendWaiter&>(*next);
      buffer_.push_back(std::move(*sender.value));
      sender.value.reset();
      sender.sent = true;
      wakes.add(std::move(next));
    }
    return value;
  }

  /// True when there is something to read or the channel is closed;
  /// otherwise queues `waiter` until either holds.
  bool park_receiver(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty() || closed_ || senders_ == 0) return true;
    receivers_.push_back(waiter);
    return false;
  }

  bool withdraw_receiver(Waiter& waiter) {
    std::shared_ptr<Waiter> held;
    std::lock_guard lock(mutex_);
    held = receivers_.remove(waiter);
    return held != nullptr;
  }

  /// Refuses further sends; waiting senders get their values back.
  void close() {
    WakeList wakes;
    std::lock_guard lock(mutex_);
    closed_ = true;
    wakes.take_all(blocked_senders_);
    wakes.take_all(receivers_);
  }

  void drop_receiver() {
    std::deque<T> dropped;  // destroyed after the lock is released
    WakeList wakes;
    std::lock_guard lock(mutex_);
    closed_ = true;
    wakes.take_all(blocked_senders_);
    wakes.take_all(receivers_);
    dropped.swap(buffer_);
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
  }

 private:
  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<T> buffer_;
  std::size_t senders_ = 1;
  bool closed_ = false;  // by the receiver: no sends accepted any more
  WaitQueue receivers_;
  WaitQueue blocked_senders_;
};

}  // namespace detail

/// The sending side of a channel. Copies share the channel; the channel
/// closes for the receiver when the last copy is dropped.
template <class T>
class Sender {
 public:
  /// A sender of no channel: every send fails.
  Sender() = default;
  /// Built by `channel` / `unbounded_channel`.
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  /// Delivers `value`, blocking while a bounded channel is full. Fails, giving
  /// the value back, once the receiver is closed or gone.
  Result<void, SendError<T>> send(T value) {
    if (!state_) return unexpected(SendError<T>{std::move(value)});
    auto waiter = block_on<typename detail::ChannelState<T>::SendWaiter>([&](const auto& w) {
      w->value = std::move(value);
      return state_->start_send(w);
    });
    if (waiter->sent) return {};
    return unexpected(SendError<T>{std::move(*waiter->value)});
  }

  /// Delivers `value` only if that needs no waiting: Full when there is no
  /// room (or senders are already waiting for it), Closed when the receiver is
  /// closed or gone.
  Result<void, TrySendError<T>> try_send(T value) {
    if (!state_) return unexpected(TrySendError<T>{TrySendError<T>::Kind::Closed, std::move(value)});
    return state_->try_send(std::move(value));
  }

  /// True once the receiver is closed or gone.
  bool is_closed() const { return !state_ || state_->is_closed(); }

 private:
  friend struct detail::AsyncAccess;

  void reset() {
    if (auto state = std::move(state_)) state->drop_sender();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The receiving side of a channel. One owner; movable, not copyable.
template <class T>
class Receiver {
 public:
  /// A receiver of no channel: always closed.
  Receiver() = default;
  /// Built by `channel` / `unbounded_channel`.
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  /// The next value, waiting for one; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    auto result = detail::recv_blocking<T>([&] { return try_recv(); },
                                           [&](const auto& w) { return state_->park_receiver(w); });
    if (!result) return std::nullopt;
    return std::move(*result);
  }

  /// The next value without waiting: Empty, or Closed once closed and drained.
  Result<T, RecvError> try_recv() {
    if (!state_) return unexpected(RecvError(RecvError::Kind::Closed));
    return state_->try_recv();
  }

  /// As `recv`, waiting at most `timeout`: Timeout, or Closed once closed and drained.
  Result<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    return detail::recv_blocking_for<T>(
        timeout, [&] { return try_recv(); }, [&](const auto& w) { return state_->park_receiver(w); },
        [&](Waiter& w) { return state_->withdraw_receiver(w); });
  }

  /// Refuses further sends (blocked senders get their values back) while
  /// what is buffered can still be received.
  void close() {
    if (state_) state_->close();
  }

  /// How many values are buffered.
  std::size_t size() const { return state_ ? state_->size() : 0; }

 private:
  friend struct detail::AsyncAccess;

  void reset() {
    if (auto state = std::move(state_)) state->drop_receiver();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// A channel buffering at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

/// A channel whose senders never wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavrin::core
