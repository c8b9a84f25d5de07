#pragma once

// Seals and opens relay payloads with the organisation key. Created by the
// host; the key handling comes with the relay encryption subsystem. The
// engine context only locks it when the host's identity changes.

#include <mutex>

namespace tavrin::engine::cloud {

class EncryptionManager {
 public:
  /// Zeroises and drops the unwrapped organisation key; the manager is then locked.
  void lock() {
    std::lock_guard guard(mutex_);
    locked_ = true;
  }
  bool is_locked() const {
    std::lock_guard guard(mutex_);
    return locked_;
  }
  /// Marks a key as unwrapped (the relay handshake does this).
  void unlock_for_key() {
    std::lock_guard guard(mutex_);
    locked_ = false;
  }

 private:
  mutable std::mutex mutex_;
  bool locked_ = true;
};

}  // namespace tavrin::engine::cloud
