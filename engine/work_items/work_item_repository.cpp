#include "engine/work_items/work_item_repository.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavrin::engine::work_items {

WorkItemRepository::WorkItemRepository(std::filesystem::path folder) : folder_(std::move(folder)) {}

Result<core::WorkItemFull, core::CoreError> WorkItemRepository::get(const core::Uuid& id) const {
  return load_work_item(folder_, id);
}

Result<std::vector<core::WorkItemFull>, core::CoreError> WorkItemRepository::list(
    const WorkItemFilter& filter) const {
  return engine::work_items::load_work_items_from_dir(folder_, filter);
}

Result<void, core::CoreError> WorkItemRepository::save(const core::WorkItemFull& item) const {
  return write_work_item_file(folder_, item);
}

Result<core::WorkItemFull, core::CoreError> WorkItemRepository::load(const core::Uuid& id) const {
  return get(id);
}

Result<std::vector<core::WorkItemFull>, core::CoreError> WorkItemRepository::load_work_items_from_dir(
    const WorkItemFilter& filter) const {
  return list(filter);
}

Result<void, core::CoreError> WorkItemRepository::write_file(const core::WorkItemFull& item) const {
  return save(item);
}

Result<void, core::CoreError> WorkItemRepository::save_blocking(const core::WorkItemFull& item) const {
  return save(item);
}

Result<void, core::CoreError> WorkItemRepository::delete_item(const core::Uuid& id) {
  const std::filesystem::path path = work_item_path(folder_, id);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && ::unlink(path.c_str()) != 0) {
    return unexpected(core::CoreError::io(core::IoError::from_errno("remove", path, errno)));
  }
  std::lock_guard lock(item_locks_mutex_);
  item_locks_.erase(id);
  return {};
}

core::LockGuard WorkItemRepository::lock_item(const core::Uuid& id) {
  // The map lock is held only for the look-up, never across the wait.
  std::shared_ptr<core::AsyncMutex> mutex = item_lock(id);
  return mutex->lock();
}

std::shared_ptr<core::AsyncMutex> WorkItemRepository::item_lock(const core::Uuid& id) {
  std::lock_guard lock(item_locks_mutex_);
  auto& entry = item_locks_[id];
  if (!entry) entry = std::make_shared<core::AsyncMutex>();
  return entry;
}

}  // namespace tavrin::engine::work_items
