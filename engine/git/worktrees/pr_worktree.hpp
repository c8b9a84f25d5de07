#pragma once

// Worktrees checked out from a pull request. The pull request's head is
// fetched into a private tracking ref, the worktree is added (or reused) by the
// host's git operation, and the branch's row of the repository's worktree
// metadata file links the pull request, so later requests find it again and
// the removal knows which tracking ref to delete.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::git::worktrees {

/// The private ref a pull request's head is fetched into: "refs/tavrin/pr/{number}".
std::string pr_tracking_ref(std::uint64_t number);

/// Where the forge says a pull request's head is fetched from.
struct PrFetchTarget {
  std::string remote;
  bool gitlab = false;  ///< the forge kind: GitLab's merge-request refs, else GitHub's pull refs
};

/// A request for a pull request's worktree, as the host operation
/// `git_worktree_add_from_pr` receives it.
struct PrWorktreeRequest {
  std::string repo_path;
  std::string worktree_path;
  std::string branch;
  std::string remote;  ///< filled from the fetch target
  std::optional<std::string> base_branch;
  std::optional<std::string> pr_url;
  std::uint64_t number = 0;
  bool gitlab = false;  ///< the fetch target's forge kind, passed through
  bool force = false;   ///< passed through
};

/// A forge failure, kept apart so callers report it with the forge's own code.
struct PrForgeError {
  std::string code;
  std::string message;
  friend bool operator==(const PrForgeError&, const PrForgeError&) = default;
};

/// The forge service's `resolve_pr_fetch_target`.
using ResolvePrFetchTarget =
    std::function<Result<PrFetchTarget, PrForgeError>(const std::string& repo_path, std::uint64_t number)>;
/// The host operation `git_worktree_add_from_pr`: the worktree entry's JSON, or an error text.
using AddWorktreeFromPr = std::function<Result<core::JsonValue, std::string>(const PrWorktreeRequest&)>;

/// Asks the forge where the head comes from, then the host operation for the
/// worktree. Errors: the forge's (nothing else runs), or the host operation's text.
Result<core::JsonValue, std::variant<PrForgeError, std::string>> add_pr_worktree(
    PrWorktreeRequest request, const ResolvePrFetchTarget& resolve_fetch_target,
    const AddWorktreeFromPr& add_worktree_from_pr);

/// Links the pull request in the metadata row of the request's branch (under
/// the repository lock, keeping what this does not set) and answers the entry
/// with `base_ref`, `pr_number` and `pr_url` filled in. The base ref is the
/// trimmed base branch, else the entry's own, else the tracking ref. Errors:
/// "could not resolve git common dir" and the metadata writer's.
Result<git::worktrees::WorktreeInfo, git::GitError> record_pr_worktree_meta(
    const PrWorktreeRequest& request, git::worktrees::WorktreeInfo entry);

/// Deletes `ref` in the repository at `dir`. Error: "git update-ref failed for
/// {ref}: {}" with the start error or git's trimmed standard error. Blocking.
Result<void, git::GitError> delete_git_ref(const std::filesystem::path& dir, std::string_view ref);

}  // namespace tavrin::engine::git::worktrees
