#pragma once

// Finishing or abandoning a merge, rebase or cherry-pick that git stopped
// part-way. One git command each; none checks first which operation is in
// progress (git's own refusal is the error), and none waits for an editor:
// git keeps the message or to-do list it proposed.

#include <filesystem>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// Concludes a merge by committing the index with git's prepared message
/// ("commit --no-edit"). Error: "git merge continue failed: {}".
Result<void, GitError> merge_continue(const std::filesystem::path& dir);
/// "merge --abort". Error: "git merge abort failed: {}".
Result<void, GitError> merge_abort(const std::filesystem::path& dir);
/// "rebase --continue". Error: "git rebase continue failed: {}".
Result<void, GitError> rebase_continue(const std::filesystem::path& dir);
/// "rebase --skip". Error: "git rebase skip failed: {}".
Result<void, GitError> rebase_skip(const std::filesystem::path& dir);
/// "rebase --abort". Error: "git rebase abort failed: {}".
Result<void, GitError> rebase_abort(const std::filesystem::path& dir);
/// "cherry-pick --continue". Error: "git cherry-pick continue failed: {}".
Result<void, GitError> cherry_pick_continue(const std::filesystem::path& dir);
/// "cherry-pick --skip". Error: "git cherry-pick skip failed: {}".
Result<void, GitError> cherry_pick_skip(const std::filesystem::path& dir);
/// "cherry-pick --abort". Error: "git cherry-pick abort failed: {}".
Result<void, GitError> cherry_pick_abort(const std::filesystem::path& dir);

}  // namespace tavrin::engine::git
