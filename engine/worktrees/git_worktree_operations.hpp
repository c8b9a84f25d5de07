#pragma once

// The engine's worktree operations for the loopback routes: creation and
// removal through the git worktree layer, the same code every other caller
// (the front end, remote users, new sessions) goes through. Blocking.

#include <functional>
#include <string>
#include <vector>

#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::worktrees {

class GitWorktreeOperations : public WorktreeOperations {
 public:
  /// Receives the path forms of a removed worktree; runs on the caller's
  /// thread and must return at once (it starts its sweeps in the background).
  using FollowUps = std::function<void(const std::vector<std::string>& path_forms)>;

  /// Without `follow_ups` a removal schedules no sweeps.
  explicit GitWorktreeOperations(FollowUps follow_ups = {});

  Result<git::worktrees::WorktreeInfo, std::string> auto_create_worktree(
      const std::filesystem::path& repo) override;
  Result<std::filesystem::path, std::string> derive_worktree_path(const std::filesystem::path& repo,
                                                                  std::string_view branch) override;
  /// The two further options of the worktree layer (force, refuse an
  /// existing worktree) stay off.
  Result<git::worktrees::WorktreeInfo, std::string> add_worktree(const std::filesystem::path& repo,
                                                                 const std::filesystem::path& dir,
                                                                 std::string_view branch,
                                                                 const std::optional<std::string>& base_ref,
                                                                 bool create_branch) override;
  Result<WorktreeRemoval, std::string> remove_worktree(const std::filesystem::path& repo,
                                                       const std::filesystem::path& worktree, bool force,
                                                       bool delete_branch) override;
  /// Does nothing for an empty list.
  void schedule_removal_follow_ups(const std::vector<std::string>& path_forms) override;

 private:
  FollowUps follow_ups_;
};

}  // namespace tavrin::engine::worktrees
