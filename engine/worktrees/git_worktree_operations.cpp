#include "engine/worktrees/git_worktree_operations.hpp"

#include "core/log.hpp"
#include "engine/git/worktrees/worktree_add.hpp"
#include "engine/git/worktrees/worktree_paths.hpp"
#include "engine/git/worktrees/worktree_remove.hpp"

namespace tavrin::engine::worktrees {

namespace {
constexpr std::string_view kLogTarget = "tavrin_engine::worktrees";
}

GitWorktreeOperations::GitWorktreeOperations(FollowUps follow_ups) : follow_ups_(std::move(follow_ups)) {}

Result<git::worktrees::WorktreeInfo, std::string> GitWorktreeOperations::auto_create_worktree(
    const std::filesystem::path& repo) {
  auto made = git::worktrees::auto_create_worktree(repo.string());
  if (!made) return unexpected(made.error().display());
  return std::move(*made);
}

Result<std::filesystem::path, std::string> GitWorktreeOperations::derive_worktree_path(
    const std::filesystem::path& repo, std::string_view branch) {
  auto dir = git::worktrees::derive_worktree_path(repo.string(), branch);
  if (!dir) return unexpected(dir.error().display());
  return std::filesystem::path(*dir);
}

Result<git::worktrees::WorktreeInfo, std::string> GitWorktreeOperations::add_worktree(
    const std::filesystem::path& repo, const std::filesystem::path& dir, std::string_view branch,
    const std::optional<std::string>& base_ref, bool create_branch) {
  auto added = git::worktrees::add_worktree(git::worktrees::AddWorktreeRequest{
      .repo_path = repo.string(),
      .worktree_path = dir.string(),
      .branch = std::string(branch),
      .base_ref = base_ref,
      .new_branch = create_branch,
  });
  if (!added) return unexpected(added.error().display());
  return std::move(*added);
}

Result<WorktreeRemoval, std::string> GitWorktreeOperations::remove_worktree(
    const std::filesystem::path& repo, const std::filesystem::path& worktree, bool force,
    bool delete_branch) {
  auto removed = git::worktrees::remove_worktree(repo.string(), worktree.string(), force, delete_branch);
  if (!removed) return unexpected(removed.error().display());
  return WorktreeRemoval{removed->actually_removed, std::move(removed->branch_delete_error)};
}

void GitWorktreeOperations::schedule_removal_follow_ups(const std::vector<std::string>& path_forms) {
  if (path_forms.empty()) return;
  if (!follow_ups_) {
    log::debug(kLogTarget, "no follow-up sweeps for removed worktree paths={}", path_forms.size());
    return;
  }
  follow_ups_(path_forms);
}

}  // namespace tavrin::engine::worktrees
