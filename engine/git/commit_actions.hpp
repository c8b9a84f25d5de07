#pragma once

// What the history view does with a commit the user picked: check it out
// detached, move the current branch to it, apply its change on top of HEAD,
// or undo it with a new commit. A pick or revert that stops with conflicts
// is an outcome and leaves git's own operation in progress.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/outcomes.hpp"

namespace tavrin::engine::git {

/// How far a reset goes.
enum class ResetMode { Soft, Mixed, Hard };

constexpr std::array<std::pair<ResetMode, std::string_view>, 3> enum_names(ResetMode) {
  return {{{ResetMode::Soft, "soft"}, {ResetMode::Mixed, "mixed"}, {ResetMode::Hard, "hard"}}};
}

/// "checkout --detach {hash}". Errors: "invalid commit hash: {}" (nothing
/// runs), "git checkout failed: {}".
Result<void, GitError> checkout_commit(const std::filesystem::path& dir, std::string_view hash);

/// "reset --soft|--mixed|--hard {hash}". Errors: "invalid commit hash: {}",
/// "git reset failed: {}".
Result<void, GitError> reset_to(const std::filesystem::path& dir, std::string_view hash, ResetMode mode);

/// "cherry-pick {hash}". Errors: "invalid commit hash: {}", "git cherry-pick failed: {}".
Result<CommitApplyOutcome, GitError> cherry_pick(const std::filesystem::path& dir, std::string_view hash);

/// "revert --no-edit" of `hash`, with "-m {mainline}" for a merge commit.
/// Errors: "invalid commit hash: {}", "git rev-list failed: {}", "merge
/// commit ({} parents) requires mainline to be selected", "mainline was
/// specified but the commit is not a merge", "mainline {} is out of range
/// (must be 1..={})", "git revert failed: {}".
Result<CommitApplyOutcome, GitError> revert(const std::filesystem::path& dir, std::string_view hash,
                                            std::optional<std::uint32_t> mainline);

/// How a pick or revert ended, from its decoded outputs, its exit and HEAD
/// before and after: "conflict" in either output wins; then a failure is its
/// trimmed standard error; then an unmoved HEAD is empty, a moved one clean.
Result<CommitApplyOutcome, std::string> classify_commit_apply(std::string_view out, std::string_view err,
                                                              bool success,
                                                              const std::optional<std::string>& head_before,
                                                              const std::optional<std::string>& head_after);

}  // namespace tavrin::engine::git
