#pragma once

// Branch listing, switching and deletion in one repository's working directory.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// Every local and remote-tracking branch name as git shortens it, without
/// symbolic refs and remote HEADs. A failing git gives an empty list; only a
/// git that cannot start is an error: "git list_branches_all failed: {}".
Result<std::vector<std::string>, GitError> list_branches_all(const std::filesystem::path& dir);

/// The local branch names in git's order. A failing git gives an empty list;
/// "git list_branches failed: {}" when git cannot start.
Result<std::vector<std::string>, GitError> list_local_branches(const std::filesystem::path& dir);

/// Checks out the existing `branch`. Errors: "invalid ref: {}" for an unsafe
/// name (git is not run), "git switch_branch failed: {}" with git's untrimmed
/// standard error or the start error.
Result<void, GitError> switch_branch(const std::filesystem::path& dir, std::string_view branch);

/// Deletes the local `branch` (already checked by `check_branch_name`): with
/// "-D" when `force` or when it is merged into the default branch, else "-d".
/// Error: "git branch delete failed: {}" with git's trimmed standard error.
Result<void, GitError> delete_branch_blocking(const std::filesystem::path& dir, std::string_view branch,
                                              bool force);

}  // namespace tavrin::engine::git
