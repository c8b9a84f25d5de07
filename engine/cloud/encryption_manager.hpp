#pragma once

// Seals and opens relay payloads with the organisation key. Created by the
// host; unwrapping the key and the cipher itself come with the relay
// encryption subsystem, which unlocks the manager with the cipher of the
// unwrapped key. The engine context locks it when the host's identity changes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::engine::cloud {

/// A sealed payload: ciphertext and nonce as text.
struct SealedText {
  std::string ciphertext;
  std::string nonce;
  friend bool operator==(const SealedText&, const SealedText&) = default;
};

class EncryptionManager {
 public:
  /// Seals plain text with the unwrapped organisation key.
  using Cipher = std::function<Result<SealedText, std::string>(std::string_view plain)>;

  /// Zeroises and drops the unwrapped organisation key; the manager is then locked.
  void lock() {
    std::lock_guard guard(mutex_);
    locked_ = true;
    cipher_ = nullptr;
  }
  bool is_locked() const {
    std::lock_guard guard(mutex_);
    return locked_;
  }
  /// Marks a key as unwrapped without a cipher to seal with yet.
  void unlock_for_key() {
    std::lock_guard guard(mutex_);
    locked_ = false;
  }
  /// Unlocks with the cipher of the unwrapped key.
  void unlock(Cipher cipher) {
    std::lock_guard guard(mutex_);
    locked_ = false;
    cipher_ = std::move(cipher);
  }

  /// Seals `plain`: "Encryption manager is locked" while locked, the cipher's
  /// own failure otherwise.
  Result<SealedText, std::string> encrypt(std::string_view plain) const;

  /// Counts one envelope dropped while locked. Returns how many were dropped
  /// since the last report when a report is due (the first drop, then at most
  /// once per `interval`), resetting the count; nullopt otherwise.
  std::optional<std::uint64_t> count_locked_drop(std::chrono::steady_clock::duration interval);

 private:
  mutable std::mutex mutex_;
  bool locked_ = true;
  Cipher cipher_;

  std::mutex tally_mutex_;
  std::uint64_t dropped_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_warning_at_;
};

}  // namespace tavrin::engine::cloud
