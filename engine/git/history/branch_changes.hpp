#pragma once

// Creating, renaming and publishing branches. Names reach git exactly as the
// caller gave them once they pass the checks; publishing is a network
// operation that holds the repository's fetch-gate slot while it pushes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git::history {

/// "switch -c {name} [start]" with `switch_to`, else "branch {name} [start]".
/// Errors: those of `check_branch_name`, "invalid start_point: {}", "git
/// branch create failed: {}".
Result<void, GitError> branch_create(const std::filesystem::path& dir, std::string_view name,
                                     std::optional<std::string_view> start_point, bool switch_to);

/// "branch -m [current] {new}"; without a current name the checked-out
/// branch is renamed. Errors: those of `check_branch_name` (the new name
/// first), "git branch rename failed: {}".
Result<void, GitError> branch_rename(const std::filesystem::path& dir, std::string_view new_name,
                                     std::optional<std::string_view> current);

/// Deletes a local branch once `check_branch_name` accepts it: with "-D"
/// when forced or already merged into the default branch, else "-d".
/// Errors: those of `check_branch_name`, "git branch delete failed: {}".
Result<void, GitError> delete_branch(const std::filesystem::path& dir, std::string_view name, bool force);

/// Pushes the checked-out branch to the branch of the same name on `remote`
/// and makes that its upstream. Errors: "invalid remote: {as given}", those of
/// `ensure_remote_exists`, "Cannot publish a detached HEAD", "Could not
/// determine current branch", "git publish_branch failed: {}" (git's standard
/// error untrimmed).
Result<void, GitError> publish_branch(const std::filesystem::path& dir, std::string_view remote,
                                      const std::shared_ptr<FetchGate>& gate);

}  // namespace tavrin::engine::git::history
