#include "core/notify.hpp"

namespace tavrin::core {

namespace detail {

void NotifyState::notify_one() {
  WakeList wakes;
  std::lock_guard lock(mutex_);
  if (auto waiter = waiters_.pop_front()) {
    wakes.add(std::move(waiter));
  } else {
    permit_ = true;
  }
}

void NotifyState::notify_waiters() {
  WakeList wakes;
  std::lock_guard lock(mutex_);
  wakes.take_all(waiters_);
}

bool NotifyState::start(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (permit_) {
    permit_ = false;
    return true;
  }
  waiters_.push_back(waiter);
  return false;
}

bool NotifyState::withdraw(Waiter& waiter) {
  std::shared_ptr<Waiter> held;
  std::lock_guard lock(mutex_);
  held = waiters_.remove(waiter);
  return held != nullptr;
}

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() {
  state_->notify_one();
}

void Notify::notify_waiters() {
  state_->notify_waiters();
}

void Notify::wait() {
  block_on<Waiter>([&](const auto& w) { return state_->start(w); });
}

bool Notify::wait_for(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return block_on_until<Waiter>(
             deadline, [&](const auto& w) { return state_->start(w); },
             [&](Waiter& w) { return state_->withdraw(w); }) != nullptr;
}

}  // namespace tavrin::core
