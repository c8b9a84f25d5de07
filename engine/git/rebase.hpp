#pragma once

// Replaying the checked-out branch onto another revision. A rebase that git
// completes records the revision as the branch's base ref in the worktree
// metadata; one that stops with conflicts is an outcome, finished or
// abandoned through the continue and abort operations.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/outcomes.hpp"

namespace tavrin::engine::git {

/// Runs "rebase" ("--autostash" when asked) onto `onto` (as given) in `dir`.
/// Errors: "invalid rebase target: {}" when the trimmed target is unsafe
/// (nothing runs), "git rebase failed: {}".
Result<RebaseResult, GitError> rebase(const std::filesystem::path& dir, std::string_view onto,
                                      bool autostash);

}  // namespace tavrin::engine::git
