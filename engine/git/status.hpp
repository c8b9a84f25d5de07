#pragma once

// The status of a working directory as the whole system sees it: `GitStatus`
// with one `GitFileStatus` per changed, untracked or conflicted path, the
// parser of git's machine-readable status, and the probes that complete it
// (operation in progress, upstream commit, clean check).
//
// Status reads never take git's optional locks and never rewrite the index, so
// they can run while agents or the user run git in the same repository.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// One changed, untracked or conflicted path.
struct GitFileStatus {
  std::string path;    ///< relative to the repository root, exactly as git gave it
  std::string status;  ///< "added", "copied", "deleted", "renamed", "modified", "untracked" or "conflicted"
  bool staged = false;
  bool unstaged = false;
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;
  std::optional<std::string> conflict_kind;  ///< unmerged entries only: "both_modified", "added_by_us", ...
  std::optional<std::string> old_path;       ///< never set by the status parser

  static constexpr std::string_view record_name = "GitFileStatus";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.field("status", self.status);
    f.field("staged", self.staged);
    f.field("unstaged", self.unstaged);
    f.nullable("additions", self.additions);
    f.nullable("deletions", self.deletions);
    f.field("conflict_kind", self.conflict_kind);
    f.field("old_path", self.old_path);
  }
  friend bool operator==(const GitFileStatus&, const GitFileStatus&) = default;
};

/// The status of one working directory.
struct GitStatus {
  std::optional<std::string> branch;  ///< null when detached
  std::optional<std::string> upstream;
  std::optional<std::string> head_sha;  ///< null before the first commit
  std::optional<std::string> upstream_sha;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<GitFileStatus> files;  ///< in git's order
  std::uint32_t staged_count = 0;
  std::uint32_t modified_count = 0;
  std::uint32_t untracked_count = 0;
  std::uint32_t conflict_count = 0;
  std::optional<std::string> state;  ///< "merging", "rebasing", "cherry-picking", "reverting", "bisecting"
  bool is_repo = true;               ///< false outside a repository; everything else is then empty

  // Every key is written, absent texts as null.
  static constexpr std::string_view record_name = "GitStatus";
  static void fields(auto& f, auto& self) {
    f.nullable("branch", self.branch);
    f.nullable("upstream", self.upstream);
    f.nullable("head_sha", self.head_sha);
    f.nullable("upstream_sha", self.upstream_sha);
    f.field("ahead", self.ahead);
    f.field("behind", self.behind);
    f.field("files", self.files);
    f.field("staged_count", self.staged_count);
    f.field("modified_count", self.modified_count);
    f.field("untracked_count", self.untracked_count);
    f.field("conflict_count", self.conflict_count);
    f.nullable("state", self.state);
    f.field("is_repo", self.is_repo);
  }
  friend bool operator==(const GitStatus&, const GitStatus&) = default;
};

/// Reads the output of "status --porcelain=v2 --branch --untracked-files=all"
/// (lines). Never fails: unknown or malformed lines are skipped.
GitStatus parse_porcelain_v2_status(std::string_view text);
/// The same for the NUL-separated form ("-z"), whose paths are exact and unquoted.
GitStatus parse_porcelain_v2_status_z(std::string_view text);

/// The full status read of `dir`: status, line counts, operation in progress
/// and upstream commit. Outside a repository: the empty status with `is_repo`
/// false. Errors: "git status failed: {}" with git's untrimmed standard error
/// or the start error.
Result<GitStatus, GitError> compute_git_status(const std::filesystem::path& dir);

/// Fills `additions` and `deletions` of `files` (entries of the status of
/// `dir`) from git's line counts, and counts the lines of small untracked text
/// files. Never fails; what cannot be counted stays null.
void enrich_status_line_counts(const std::filesystem::path& dir, std::vector<GitFileStatus>& files);

/// The multi-step operation in progress in `dir`, or none (also on any failure).
std::optional<std::string> detect_in_progress_operation(const std::filesystem::path& dir);

/// The full commit id `rev` names in `dir`; none for an unsafe ref (git is not
/// run), an unknown one, or any failure.
std::optional<std::string> verify_commit_rev(const std::filesystem::path& dir, std::string_view rev);

/// True only when git reports no change of any kind in `dir` (submodules included).
bool is_working_tree_clean(const std::filesystem::path& dir);

}  // namespace tavrin::engine::git
