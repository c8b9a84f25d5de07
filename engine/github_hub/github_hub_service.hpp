#pragma once

// The GitHub hub: status, my work, repositories, issue search and Actions
// runs. Built over its disk cache folder, an audit log, the forge service and
// access to the worktree registry; the operations come with the hub.

#include <filesystem>
#include <memory>

#include "engine/forge/forge_service.hpp"

namespace tavrin::engine::github_hub {

class GithubHubService {
 public:
  GithubHubService(std::filesystem::path cache_dir, std::filesystem::path audit_log,
                   std::shared_ptr<forge::ForgeService> forge, forge::WorktreeAccess worktrees)
      : cache_dir_(std::move(cache_dir)),
        audit_log_(std::move(audit_log)),
        forge_(std::move(forge)),
        worktrees_(std::move(worktrees)) {}

  const std::filesystem::path& cache_dir() const { return cache_dir_; }

 private:
  std::filesystem::path cache_dir_;
  std::filesystem::path audit_log_;
  std::shared_ptr<forge::ForgeService> forge_;
  forge::WorktreeAccess worktrees_;
};

}  // namespace tavrin::engine::github_hub
