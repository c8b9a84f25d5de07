#include "core/waiter.hpp"

namespace tavrin::core {

WaitQueue::~WaitQueue() {
  // A waiter outliving its queue must not point back into it.
  for (auto& waiter : items_) waiter->queue_ = nullptr;
}

void WaitQueue::push_back(std::shared_ptr<Waiter> waiter) {
  Waiter& w = *waiter;
  items_.push_back(std::move(waiter));
  w.queue_ = this;
  w.position_ = std::prev(items_.end());
}

std::shared_ptr<Waiter> WaitQueue::pop_front() {
  if (items_.empty()) return nullptr;
  auto waiter = std::move(items_.front());
  items_.pop_front();
  waiter->queue_ = nullptr;
  return waiter;
}

std::shared_ptr<Waiter> WaitQueue::remove(Waiter& waiter) {
  if (waiter.queue_ != this) return nullptr;
  auto held = std::move(*waiter.position_);
  items_.erase(waiter.position_);
  waiter.queue_ = nullptr;
  return held;
}

void WakeList::take_all(WaitQueue& queue) {
  while (auto waiter = queue.pop_front()) waiters_.push_back(std::move(waiter));
}

void WakeList::wake_all() {
  // Resuming may queue more wake-ups through destructors; take the batch first.
  auto batch = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : batch) waiter->resume();
}

}  // namespace tavrin::core
