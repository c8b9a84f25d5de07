#pragma once

// Staging or reverting one hunk of a file's unstaged diff, as the window
// showed it. The file's diff is read again first, and a hunk that is no longer
// part of it is refused as stale instead of being applied somewhere else.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git::history {

/// Applies `hunk` (its exact text, "@@" header first) of `file_path` to the
/// index (mode "stage") or reverses it in the working tree (mode "revert").
/// Errors, checks first: those of `resolve_path_in_workdir`, "Unknown hunk
/// apply mode: {}", "Invalid hunk: missing @@ header"; then "git diff failed:
/// {}", "File is not UTF-8 text; use file-level stage/discard instead", "Hunk
/// is stale: ..." (no unstaged changes, or the file changed), "git apply failed
/// to start: {}", "git apply failed: {}".
Result<void, GitError> apply_hunk(const std::filesystem::path& dir, std::string_view file_path,
                                  std::string_view hunk, std::string_view mode);

}  // namespace tavrin::engine::git::history
