#pragma once

// Removing one worktree of a repository and tidying what we keep about it:
// its row in tavrin-worktrees.json, the pull-request tracking ref fetched for
// it, and on request its branch. A linked worktree that is safe to move goes
// through the trash (answered at once, deleted in the background); anything
// else is removed in place by git, retried while another process is still
// filling the directory. Clean-up failures never fail a removal. Blocking.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/command.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git::worktrees {

/// What a removal did.
struct WorktreeRemoval {
  /// The directory went to the trash or git removed it; false when git said
  /// the path "is not a working tree" (nothing was left to remove).
  bool actually_removed = false;
  /// Why the requested branch deletion failed; absent when none was tried or it worked.
  std::optional<std::string> branch_delete_error;

  static constexpr std::string_view record_name = "WorktreeRemoval";
  static void fields(auto& f, auto& self) {
    f.field("actually_removed", self.actually_removed);
    f.field("branch_delete_error", self.branch_delete_error);
  }
  friend bool operator==(const WorktreeRemoval&, const WorktreeRemoval&) = default;
};

/// The pause before retrying a removal that hit a directory still being filled.
inline constexpr std::chrono::milliseconds kRemoveRetryDelay{200};

/// Removes the worktree at `worktree_path` of the repository at `repo_path`,
/// then (for a listed worktree with a branch) drops its metadata row, its
/// pull-request tracking ref unless another branch shares the pull request,
/// and with `delete_branch` its branch (see branch_changes.hpp). Errors: "worktree path is empty", the
/// trash move's error, "git worktree remove failed: {}", git's trimmed
/// standard error (or "git worktree remove failed"), and "git reported the
/// worktree removed but {} still exists on disk (a process is likely still
/// writing to it)".
Result<WorktreeRemoval, GitError> remove_worktree(std::string_view repo_path, std::string_view worktree_path,
                                                  bool force, bool delete_branch);

/// Removes a worktree made automatically for a start that then failed: with
/// force, deleting its branch. Failures are logged only.
void cleanup_auto_created_worktree(const std::filesystem::path& repo_dir, std::string_view worktree_path);

/// "git worktree remove [--force] {path}" in `repo_path`, uninterpreted. The
/// error is the start error's text.
Result<CommandOutput, GitError> run_git_worktree_remove(std::string_view repo_path,
                                                        std::string_view worktree_path, bool force);

}  // namespace tavrin::engine::git::worktrees
