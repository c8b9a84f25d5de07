#include "engine/assistants/outstanding_wakes.hpp"

namespace tavrin::engine::assistants {

void OutstandingWakes::track(const core::Uuid& work_item_id) {
  std::lock_guard lock(mutex_);
  started_.try_emplace(work_item_id, false);
}

void OutstandingWakes::note_status(const core::Uuid& work_item_id, core::WorkItemStatus status) {
  bool wake_handler = false;
  {
    std::lock_guard lock(mutex_);
    auto entry = started_.find(work_item_id);
    switch (status) {
      case core::WorkItemStatus::Running:
      case core::WorkItemStatus::Waiting:
        if (entry != started_.end()) entry->second = true;
        break;
      case core::WorkItemStatus::Ready:
      case core::WorkItemStatus::Interrupted:
        // A session that never got going has not answered its wake yet.
        if (entry != started_.end() && entry->second) {
          started_.erase(entry);
          wake_handler = true;
        }
        break;
      case core::WorkItemStatus::Stopped:
      case core::WorkItemStatus::Completed:
      case core::WorkItemStatus::Failed:
        if (entry != started_.end()) started_.erase(entry);
        wake_handler = true;
        break;
      case core::WorkItemStatus::Paused:
        break;
    }
  }
  if (wake_handler) wake();
}

void OutstandingWakes::forget(const core::Uuid& work_item_id) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    removed = started_.erase(work_item_id) > 0;
  }
  if (removed) wake();
}

std::optional<bool> OutstandingWakes::started(const core::Uuid& work_item_id) const {
  std::lock_guard lock(mutex_);
  auto entry = started_.find(work_item_id);
  if (entry == started_.end()) return std::nullopt;
  return entry->second;
}

void OutstandingWakes::wake() {
  version_.fetch_add(1);
  wakeups_.notify_one();
}

}  // namespace tavrin::engine::assistants
