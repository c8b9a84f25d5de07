#include "cli/commands/cancel_token.hpp"

namespace tavrin::cli::commands {

void CancelToken::cancel() {
  // Callbacks run under the lock so that `unregister` can promise they are done.
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& [id, callback] : callbacks_) callback();
  callbacks_.clear();
  wake_.notify_all();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::uint64_t CancelToken::on_cancel(Callback callback) {
  std::unique_lock lock(mutex_);
  if (cancelled_) {
    lock.unlock();
    callback();
    return 0;
  }
  auto id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void CancelToken::unregister(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

bool CancelToken::sleep_for(std::chrono::nanoseconds duration) {
  // Anything past a year is "forever" for a command; the clamp keeps the sum in range.
  constexpr auto kLongest = std::chrono::hours(24 * 366);
  if (duration > kLongest) duration = kLongest;
  std::unique_lock lock(mutex_);
  auto until = std::chrono::steady_clock::now() + duration;
  wake_.wait_until(lock, until, [&] { return cancelled_; });
  return !cancelled_;
}

CancelRegistration::CancelRegistration(CancelToken* token, CancelToken::Callback callback) : token_(token) {
  if (token_ != nullptr) id_ = token_->on_cancel(std::move(callback));
}

CancelRegistration::~CancelRegistration() {
  if (token_ != nullptr && id_ != 0) token_->unregister(id_);
}

}  // namespace tavrin::cli::commands
