#include "engine/worktrees/dir_status_broker.hpp"

#include "core/canonical_path.hpp"
#include "core/log.hpp"

namespace tavrin::engine::worktrees {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::dir_status_broker";
}

Result<std::shared_ptr<DirWatcherHandle>, std::string> DirStatusBroker::register_subscriber(
    DirStatusRegistration registration) {
  const std::string path_text = registration.path.string();
  const auto canonical = core::canonicalize_or_normalize(registration.path);
  std::lock_guard lock(mutex_);
  const bool is_local = std::holds_alternative<core::Uuid>(registration.subscriber);
  auto& table = is_local ? local_registrations_ : remote_registrations_;
  table[{registration.subscriber, path_text}] = canonical;
  auto [it, created] = watchers_.try_emplace(canonical);
  it->second.paths.insert(path_text);
  if (is_local) {
    it->second.work_items.insert(std::get<core::Uuid>(registration.subscriber));
  } else {
    it->second.remotes.insert(std::get<std::string>(registration.subscriber));
  }
  if (!created) return std::shared_ptr<DirWatcherHandle>();
  log::info(kTarget, "dir_status_broker: started canonical watcher {}", canonical.string());
  return std::make_shared<DirWatcherHandle>(DirWatcherHandle{canonical});
}

void DirStatusBroker::stop_if_unused(const std::filesystem::path& canonical) {
  auto it = watchers_.find(canonical);
  if (it != watchers_.end() && it->second.work_items.empty() && it->second.remotes.empty())
    watchers_.erase(it);
}

void DirStatusBroker::forget_work_item(const core::Uuid& id, const std::string& dir) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    const Key key{id, dir};
    removed = pending_reservations_.erase(key) + claimed_reservations_.erase(key) > 0;
    auto binding = local_registrations_.find(key);
    if (binding == local_registrations_.end()) {
      // Nothing bound: only reservations could have been withdrawn.
    } else {
      const auto canonical = binding->second;
      local_registrations_.erase(binding);
      removed = true;
      bool still_bound = false;
      bool path_used = false;
      for (const auto& [other, other_canonical] : local_registrations_) {
        if (other.second == dir) path_used = true;
        if (other_canonical == canonical && std::get<core::Uuid>(other.first) == id) still_bound = true;
      }
      for (const auto& [other, other_canonical] : remote_registrations_) {
        if (other.second == dir) path_used = true;
      }
      auto watcher = watchers_.find(canonical);
      if (watcher != watchers_.end()) {
        if (!path_used) watcher->second.paths.erase(dir);
        if (!still_bound) watcher->second.work_items.erase(id);
      }
      stop_if_unused(canonical);
    }
  }
  if (removed) reservations_changed_.notify_waiters();
}

void DirStatusBroker::unsubscribe(const std::filesystem::path& canonical_dir) {
  std::lock_guard lock(mutex_);
  stop_if_unused(canonical_dir);
}

void DirStatusBroker::release_remote(const std::string& key, const std::string& path) {
  bool reservations_removed = false;
  {
    std::lock_guard lock(mutex_);
    const Key k{key, path};
    reservations_removed = pending_reservations_.erase(k) + claimed_reservations_.erase(k) > 0;
    auto binding = remote_registrations_.find(k);
    if (binding != remote_registrations_.end()) {
      const auto canonical = binding->second;
      remote_registrations_.erase(binding);
      bool path_needed = false;
      bool key_still_bound = false;
      for (const auto& table : {&local_registrations_, &remote_registrations_}) {
        for (const auto& [other, other_canonical] : *table) {
          if (other.second == path && other_canonical == canonical) path_needed = true;
          if (table == &remote_registrations_ && other_canonical == canonical &&
              std::get<std::string>(other.first) == key) {
            key_still_bound = true;
          }
        }
      }
      auto watcher = watchers_.find(canonical);
      if (watcher != watchers_.end()) {
        if (!path_needed) watcher->second.paths.erase(path);
        if (!key_still_bound) watcher->second.remotes.erase(key);
        if (watcher->second.paths.empty()) {
          watchers_.erase(watcher);
        } else {
          stop_if_unused(canonical);
        }
      }
    }
  }
  if (reservations_removed) reservations_changed_.notify_waiters();
}

bool DirStatusBroker::has_watcher(const std::filesystem::path& canonical_dir) const {
  std::lock_guard lock(mutex_);
  return watchers_.contains(canonical_dir);
}

std::size_t DirStatusBroker::watcher_count() const {
  std::lock_guard lock(mutex_);
  return watchers_.size();
}

}  // namespace tavrin::engine::worktrees
