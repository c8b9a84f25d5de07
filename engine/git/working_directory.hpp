#pragma once

// Where the agent of a new work item works: an explicit directory, a new
// worktree on a named branch, an automatically named worktree, or the
// project's own directory. A worktree made here stays when the caller's later
// steps fail; removing it is the caller's rollback. Blocking.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::git {

/// The caller's last word before a strict creation adds a worktree: given the
/// project path, the chosen worktree path and the branch, an error text
/// refuses it.
using WorktreeCreationCheck = std::function<Result<void, std::string>(
    std::string_view project_path, std::string_view worktree_path, std::string_view branch)>;

/// Where a new work item asks to work.
struct WorkingDirectoryRequest {
  std::optional<std::string> working_dir;  ///< explicit directory; blank counts as absent
  std::optional<std::string> branch;       ///< branch of a new worktree
  std::optional<std::string> base_ref;     ///< its start point; blank: the project's current branch
  bool auto_worktree = false;              ///< an automatic worktree when no branch is named
  std::string project_path;                ///< the project's repository working directory
  WorktreeCreationCheck creation_check;    ///< consulted in strict mode only; may be empty
  bool strict = false;                     ///< the worktree must be new
};

/// The working directory of the new work item, and the worktree made or
/// reused for it (its `path` is then the working directory).
struct MaterializedWorkingDirectory {
  std::string working_dir;
  std::optional<git::worktrees::WorktreeInfo> worktree;
};

/// Resolves the request. Errors: the text of `check_branch_name`, "invalid
/// base ref: {}", those of `derive_worktree_path`, the creation check's text,
/// and those of `add_worktree` and `auto_create_worktree`.
Result<MaterializedWorkingDirectory, GitError> materialize_working_directory(
    const WorkingDirectoryRequest& request);

}  // namespace tavrin::engine::git
