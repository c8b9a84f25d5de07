// Sessions that are live in a directory: the branch they follow when their
// worktree switches branches, the query the git commands use, and the
// directory-status subscriptions of work items and remote clients.

#include "core/canonical_path.hpp"
#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine {

namespace {

bool is_active(core::WorkItemStatus status) {
  return status == core::WorkItemStatus::Ready || status == core::WorkItemStatus::Running ||
         status == core::WorkItemStatus::Waiting;
}

bool same_directory(const std::string& working_directory, const std::filesystem::path& canonical_target) {
  if (working_directory.empty()) return false;
  return core::canonicalize_or_normalize(working_directory) == canonical_target;
}

}  // namespace

std::vector<core::Uuid> select_branch_sync_candidates(
    const std::unordered_map<core::Uuid, core::WorkItemFull>& items,
    const std::unordered_set<core::Uuid>& live, const std::filesystem::path& path,
    const std::optional<std::string>& branch) {
  const auto target = core::canonicalize_or_normalize(path);
  std::vector<core::Uuid> ids;
  for (const auto& [id, item] : items) {
    if (!live.contains(id) || !is_active(item.status)) continue;
    if (item.branch == branch) continue;
    if (!same_directory(item.working_directory, target)) continue;
    ids.push_back(id);
  }
  return ids;
}

void AppContext::update_live_session_branches(const std::string& worktree_path,
                                              const std::optional<std::string>& branch) {
  const auto live = process_manager->live_work_item_ids();
  if (live.empty()) return;
  std::vector<core::Uuid> candidates;
  {
    std::shared_lock lock(work_item_cache->mutex);
    candidates = select_branch_sync_candidates(work_item_cache->items(), live, worktree_path, branch);
  }
  for (const auto& id : candidates) {
    auto store_lock = work_items->lock_item(id);
    core::WorkItemFull updated;
    {
      std::unique_lock lock(work_item_cache->mutex);
      auto it = work_item_cache->items().find(id);
      if (it == work_item_cache->items().end() || !is_active(it->second.status) ||
          it->second.branch == branch)
        continue;
      work_item_cache->update(id, [&](core::WorkItemFull& item) {
        item.branch = branch;
        updated = item;
      });
    }
    (void)work_items->save(updated);  // the cache and the event carry the change even when the write fails
    if (auto path = updated.session_path())
      sequence_manager->register_session_log_path(id.to_string(), *path);
    (void)dispatcher->dispatch_unmirrored(EngineEvent(WorkItemUpdated{std::move(updated)}));
  }
}

std::vector<core::Uuid> AppContext::live_session_ids_in_directory(const std::filesystem::path& dir) const {
  const auto live = process_manager->live_work_item_ids();
  if (live.empty()) return {};
  const auto target = core::canonicalize_or_normalize(dir);
  std::vector<core::Uuid> ids;
  std::shared_lock lock(work_item_cache->mutex);
  for (const auto& [id, item] : work_item_cache->items()) {
    if (live.contains(id) && same_directory(item.working_directory, target)) ids.push_back(id);
  }
  return ids;
}

Result<std::shared_ptr<engine::worktrees::DirWatcherHandle>, std::string> AppContext::subscribe_dir_status(
    const std::filesystem::path& dir, const core::Uuid& work_item_id, std::uint32_t value) {
  return dir_status->register_subscriber({work_item_id, dir, value});
}

void AppContext::release_remote_worktree_watcher(const std::string& key, const std::string& path) {
  dir_status->release_remote(key, path);
}

}  // namespace tavrin::engine
