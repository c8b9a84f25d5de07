#include "engine/cloud/encryption_manager.hpp"

namespace tavrin::engine::cloud {

Result<SealedText, std::string> EncryptionManager::encrypt(std::string_view plain) const {
  Cipher cipher;
  {
    std::lock_guard guard(mutex_);
    if (locked_) return unexpected(std::string("Encryption manager is locked"));
    cipher = cipher_;
  }
  if (!cipher) return unexpected(std::string("Encryption manager has no organisation key to seal with"));
  return cipher(plain);
}

std::optional<std::uint64_t> EncryptionManager::count_locked_drop(
    std::chrono::steady_clock::duration interval) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(tally_mutex_);
  ++dropped_;
  if (last_warning_at_ && now - *last_warning_at_ < interval) return std::nullopt;
  last_warning_at_ = now;
  return std::exchange(dropped_, 0);
}

}  // namespace tavrin::engine::cloud
