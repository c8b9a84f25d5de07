#pragma once

// A value behind a mutex of its own. The adapters' state records and the
// live-process entries keep every field in one of these, so that each field
// is locked only for its own read or update and never two at once by accident.

#include <mutex>
#include <utility>

namespace tavrin::adapters {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  /// A copy of the value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  /// Replaces the value.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  /// Replaces the value and returns the previous one.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  /// Takes the value out, leaving a default-constructed one.
  T take() { return exchange(T{}); }
  /// Runs `fn` on the value under the lock and returns what it returns.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  template <class F>
  auto with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tavrin::adapters
