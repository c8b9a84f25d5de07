#pragma once

// The plain commit the headless daemon makes when a remote user commits
// without naming files: whatever is staged becomes one commit with the
// message exactly as given. Nothing is staged or checked here; the caller
// refuses a blank message first. Blocking.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/staging.hpp"

namespace tavrin::engine::git {

/// Runs "commit -m {message}" in `repo`, then reads HEAD. The result's hash
/// is the new HEAD ("unknown" when it cannot be read), its message the one
/// given, its file count 0. Error: "git commit failed: {}" with the system's
/// text, or git's standard error decoded but otherwise as it was (not trimmed).
Result<CommitResult, GitError> commit_staged(const std::filesystem::path& repo, std::string_view message);

}  // namespace tavrin::engine::git
