#include "engine/services/process_manager.hpp"

namespace tavrin::engine::services {

ProcessManager::ProcessManager(std::shared_ptr<ProcessActivityObserver> observer)
    : observer_(std::move(observer)) {}

void ProcessManager::track(const core::Uuid& work_item_id) {
  std::size_t running = 0;
  {
    std::lock_guard lock(mutex_);
    if (!live_.insert(work_item_id).second) return;
    running = live_.size();
  }
  if (observer_) observer_->on_process_started(running);
}

void ProcessManager::untrack(const core::Uuid& work_item_id) {
  std::size_t running = 0;
  {
    std::lock_guard lock(mutex_);
    if (live_.erase(work_item_id) == 0) return;
    running = live_.size();
  }
  if (observer_) observer_->on_process_stopped(running);
}

std::unordered_set<core::Uuid> ProcessManager::live_work_item_ids() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::size_t ProcessManager::running_count() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

}  // namespace tavrin::engine::services
