#pragma once

// The stash panel: put uncommitted work aside, list and show the entries,
// bring one back (apply or pop) and drop one. An entry is named to git only
// by its reference "stash@{N}". An apply or pop that stops with conflicts is
// an error whose text lists the conflicts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/history/diff.hpp"

namespace tavrin::engine::git {

/// One stash entry.
struct StashEntry {
  std::uint64_t index = 0;               ///< 0 is the newest
  std::string ref_name;                  ///< "stash@{N}" as git printed it
  std::string message;                   ///< the subject line
  std::optional<std::string> branch;     ///< from "WIP on {branch}:" or "On {branch}:"
  std::optional<std::string> timestamp;  ///< committer date, strict ISO 8601

  static constexpr std::string_view record_name = "StashEntry";
  static void fields(auto& f, auto& self) {
    f.field("index", self.index);
    f.field("ref_name", self.ref_name);
    f.field("message", self.message);
    f.nullable("branch", self.branch);
    f.nullable("timestamp", self.timestamp);
  }
  friend bool operator==(const StashEntry&, const StashEntry&) = default;
};

/// "stash push" ("-u" with untracked files, "-m" with the trimmed message
/// when it is not blank). Errors: "nothing to stash", "git stash push failed: {}".
Result<void, GitError> stash_push(const std::filesystem::path& dir, std::optional<std::string_view> message,
                                  bool include_untracked);

/// The entries in git's order. Error: "git stash list failed: {}".
Result<std::vector<StashEntry>, GitError> stash_list(const std::filesystem::path& dir);

/// The patch of entry `index`, untracked files included, one diff per file.
/// Error: "git stash show failed: {}".
Result<std::vector<history::GitFileDiff>, GitError> stash_show(const std::filesystem::path& dir,
                                                               std::uint64_t index);

/// "stash apply stash@{index}". Errors: "git stash apply failed: {}" (git
/// could not start), else `stash_apply_failure_text`.
Result<void, GitError> stash_apply(const std::filesystem::path& dir, std::uint64_t index);

/// "stash pop stash@{index}". Errors: "git stash pop failed: {}" (git could
/// not start), else `stash_apply_failure_text`.
Result<void, GitError> stash_pop(const std::filesystem::path& dir, std::uint64_t index);

/// "stash drop stash@{index}". Error: "git stash drop failed: {}".
Result<void, GitError> stash_drop(const std::filesystem::path& dir, std::uint64_t index);

/// One line of "stash list --format=%gd%x09%s%x09%cI"; none for a line
/// whose reference is not "stash@{N}".
std::optional<StashEntry> parse_stash_list_line(std::string_view line);

/// The error of a failed apply or pop: "stash applied with merge conflicts:
/// {conflict lines joined by "; "}." (plus " The stash entry is kept." when
/// git said so), else the trimmed standard error, else "git stash apply failed".
std::string stash_apply_failure_text(std::string_view out, std::string_view err);

}  // namespace tavrin::engine::git
