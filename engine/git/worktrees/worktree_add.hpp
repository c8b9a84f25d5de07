#pragma once

// The one way a linked worktree is put on disk. Every creation path (the
// front end, remote users, agents, pull requests, new sessions) goes through
// `add_worktree`: it reuses a worktree already standing at the path on the
// branch, runs `git worktree add`, records a new branch's base ref and answers
// with the worktree as git lists it afterwards. Blocking: callers on the
// runtime run it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/command.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::git::worktrees {

/// What `add_worktree` is asked for.
struct AddWorktreeRequest {
  std::string repo_path;                ///< a working directory of the repository; git runs here
  std::string worktree_path;            ///< absolute, or relative to `repo_path`; git gets it as given
  std::string branch;                   ///< the branch to check out, or to create
  std::optional<std::string> base_ref;  ///< start point of a new branch; ignored without `new_branch`
  bool new_branch = false;              ///< create `branch` (git's -b)
  bool force = false;                   ///< pass --force
  bool fail_if_exists = false;  ///< refuse, rather than reuse, a worktree already at the path on the branch
};

/// Adds (or reuses) the worktree. Errors: "worktree path is empty", "branch
/// name is empty", the text of `check_branch_name` for a new branch, the
/// listing's error, "worktree path {} on branch {} already exists" (with
/// `fail_if_exists`), "git worktree add failed: {}" (git could not start), and
/// git's trimmed standard error (or "git worktree add failed") when git fails
/// and nothing reusable appeared meanwhile. A base ref that cannot be stored
/// is logged only.
Result<WorktreeInfo, GitError> add_worktree(const AddWorktreeRequest& request);

/// `worktree_path` when it is absolute, else the canonical `repo_path` (as
/// given when that fails) joined with it; nothing else is normalised.
std::filesystem::path absolutize_worktree_path(std::string_view repo_path, std::string_view worktree_path);

/// The first entry, in listing order, that may be reused for `target` on
/// `branch`: not prunable, `target` is an existing directory, the same branch,
/// and the same path (as written or resolved).
std::optional<WorktreeInfo> find_reusable_worktree(const std::vector<WorktreeInfo>& worktrees,
                                                   const std::filesystem::path& target,
                                                   std::string_view branch);

/// Runs "git worktree add" for the request in `repo_path`, with "-c
/// checkout.workers=0" unless the repository sets checkout.workers itself.
/// The error is the start error's text.
Result<CommandOutput, GitError> run_git_worktree_add(const AddWorktreeRequest& request);

/// The repository's checkout.workers setting, trimmed; none when unset or git fails.
std::optional<std::string> read_checkout_workers_setting(std::string_view repo_path);

/// An automatically named worktree ("auto/" and seven hexadecimal digits,
/// beside the repository) on a new branch from the current branch. Errors:
/// "repo_path is empty", "failed to generate a unique auto-worktree id" and
/// those of `add_worktree`.
Result<WorktreeInfo, GitError> auto_create_worktree(std::string_view repo_path);

}  // namespace tavrin::engine::git::worktrees
