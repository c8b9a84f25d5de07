#include "engine/services/worktree_registry_service.hpp"

#include "core/log.hpp"

namespace tavrin::engine::services {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::worktree_registry_service";
}  // namespace

void WorktreeRegistry::track_worktree(std::string path) {
  std::lock_guard lock(mutex_);
  worktrees_.try_emplace(std::move(path));
}

void WorktreeRegistry::mark_forge_dirty(std::string_view path, bool urgent) {
  {
    std::lock_guard lock(mutex_);
    auto entry = worktrees_.find(path);
    if (entry != worktrees_.end()) {
      entry->second.dirty = true;
      entry->second.urgent = entry->second.urgent || urgent;
      return;
    }
  }
  log::debug(kTarget, "forge mark for untracked path {}", path);
}

std::optional<WorktreeRegistry::ForgeRefresh> WorktreeRegistry::forge_refresh(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto entry = worktrees_.find(path);
  if (entry == worktrees_.end()) return std::nullopt;
  return entry->second;
}

}  // namespace tavrin::engine::services
