#pragma once

// A slot filled at most once and read without locking, for things made late
// but read often (a handle known only after start-up).

#include <atomic>
#include <memory>

namespace tavrin::core {

template <class T>
class WriteOnce {
 public:
  WriteOnce() = default;
  WriteOnce(const WriteOnce&) = delete;
  WriteOnce& operator=(const WriteOnce&) = delete;

  /// Fills the slot with `value`; false (and nothing changes) when it was
  /// already filled or `value` is null.
  bool set(std::shared_ptr<T> value) {
    if (!value) return false;
    std::shared_ptr<T> expected;
    return slot_.compare_exchange_strong(expected, std::move(value));
  }

  /// The value, or nullptr while unset.
  std::shared_ptr<T> get() const { return slot_.load(); }

  /// True once filled.
  bool is_set() const { return get() != nullptr; }

 private:
  std::atomic<std::shared_ptr<T>> slot_;
};

}  // namespace tavrin::core
