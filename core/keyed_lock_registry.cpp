#include "core/keyed_lock_registry.hpp"

namespace tavrin::core {

std::shared_ptr<AsyncRwLock> KeyedLockRegistry::lock_for(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  if (auto found = locks_.find(key); found != locks_.end()) {
    // It may have died since the sweep; then a new lock takes its place.
    if (auto live = found->second.lock()) return live;
  }
  auto created = std::make_shared<AsyncRwLock>();
  locks_.insert_or_assign(std::string(key), created);
  return created;
}

std::size_t KeyedLockRegistry::size() const {
  std::lock_guard lock(mutex_);
  return locks_.size();
}

}  // namespace tavrin::core
