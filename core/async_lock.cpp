#include "core/async_lock.hpp"

#include <utility>

namespace tavrin::core {

namespace detail {

bool LockState::try_acquire(std::size_t permits) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty() || available_ < permits) return false;
  available_ -= permits;
  return true;
}

bool LockState::start(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (queue_.empty() && available_ >= waiter->permits) {
    available_ -= waiter->permits;
    return true;
  }
  queue_.push_back(waiter);
  return false;
}

bool LockState::withdraw(Waiter& waiter) {
  std::shared_ptr<core::Waiter> held;
  WakeList wakes;
  std::lock_guard lock(mutex_);
  held = queue_.remove(waiter);
  // The one who left may have been holding back those behind it.
  if (held) grant(wakes);
  return held != nullptr;
}

void LockState::release(std::size_t permits) {
  WakeList wakes;
  std::lock_guard lock(mutex_);
  available_ += permits;
  grant(wakes);
}

void LockState::grant(WakeList& wakes) {
  while (auto* first = static_cast<Waiter*>(queue_.front())) {
    if (first->permits > available_) break;
    available_ -= first->permits;
    wakes.add(queue_.pop_front());
  }
}

}  // namespace detail

LockGuard::LockGuard(LockGuard&& other) noexcept
    : state_(std::move(other.state_)), permits_(other.permits_), owner_(std::move(other.owner_)) {}

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
    permits_ = other.permits_;
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void LockGuard::unlock() {
  if (auto state = std::move(state_)) state->release(permits_);
  // Only now may the lock object go away.
  owner_.reset();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::LockState>(1)) {}

LockGuard AsyncMutex::lock() {
  block_on<detail::LockState::Waiter>([&](const auto& w) {
    w->permits = 1;
    return state_->start(w);
  });
  return guard();
}

std::optional<LockGuard> AsyncMutex::try_lock() {
  if (!state_->try_acquire(1)) return std::nullopt;
  return guard();
}

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<detail::LockState>(kMaxReaders)) {}

LockGuard AsyncRwLock::read() {
  return acquire(1);
}

LockGuard AsyncRwLock::write() {
  return acquire(kMaxReaders);
}

std::optional<LockGuard> AsyncRwLock::try_read() {
  return try_acquire(1);
}

std::optional<LockGuard> AsyncRwLock::try_write() {
  return try_acquire(kMaxReaders);
}

LockGuard AsyncRwLock::acquire(std::size_t permits) {
  block_on<detail::LockState::Waiter>([&](const auto& w) {
    w->permits = permits;
    return state_->start(w);
  });
  return guard(permits);
}

std::optional<LockGuard> AsyncRwLock::try_acquire(std::size_t permits) {
  if (!state_->try_acquire(permits)) return std::nullopt;
  return guard(permits);
}

}  // namespace tavrin::core
