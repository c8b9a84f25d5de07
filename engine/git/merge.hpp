#pragma once

// Bringing one branch into another in a local repository: a plain merge, the
// preflight that predicts a reviewed merge without changing anything, and the
// reviewed local merge itself, which refuses when anything the preflight saw
// has changed and otherwise merges exactly the reviewed commit. Reviewed
// merges of one repository run one at a time.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/outcomes.hpp"

namespace tavrin::engine::git {

/// What merging the source head into the destination head would do.
enum class MergeOutcome { AlreadyIncluded, FastForward, MergeCommit, UnrelatedHistories };

constexpr std::array<std::pair<MergeOutcome, std::string_view>, 4> enum_names(MergeOutcome) {
  return {{{MergeOutcome::AlreadyIncluded, "already_included"},
           {MergeOutcome::FastForward, "fast_forward"},
           {MergeOutcome::MergeCommit, "merge_commit"},
           {MergeOutcome::UnrelatedHistories, "unrelated_histories"}}};
}

/// What the preflight of a reviewed merge observed.
struct MergePreflight {
  std::string source_branch;                ///< trimmed
  std::string source_path;                  ///< as given
  std::string source_head;                  ///< the source branch's commit, resolved in the destination
  std::optional<std::string> source_state;  ///< unfinished operation there
  std::optional<std::string> source_checked_out_branch;  ///< none when detached
  std::uint32_t source_dirty_files = 0;                  ///< untracked files included
  std::optional<std::string> destination_branch;         ///< none when detached
  std::string destination_path;
  std::string destination_head;
  std::optional<std::string> destination_state;
  bool destination_clean = false;  ///< untracked files not counted
  MergeOutcome expected_outcome = MergeOutcome::MergeCommit;
  std::uint32_t commits = 0;  ///< reachable from the source head, not from the destination head

  static constexpr std::string_view record_name = "MergePreflight";
  static void fields(auto& f, auto& self) {
    f.field("source_branch", self.source_branch);
    f.field("source_path", self.source_path);
    f.field("source_head", self.source_head);
    f.field("source_state", self.source_state);
    f.field("source_checked_out_branch", self.source_checked_out_branch);
    f.field("source_dirty_files", self.source_dirty_files);
    f.field("destination_branch", self.destination_branch);
    f.field("destination_path", self.destination_path);
    f.field("destination_head", self.destination_head);
    f.field("destination_state", self.destination_state);
    f.field("destination_clean", self.destination_clean);
    f.field("expected_outcome", self.expected_outcome);
    f.field("commits", self.commits);
  }
  friend bool operator==(const MergePreflight&, const MergePreflight&) = default;
};

/// Merges `branch` into what is checked out in `dir` ("merge", "--no-ff" when
/// asked, "--no-edit", the branch as given). Errors: "invalid branch: {}" when
/// the trimmed branch is unsafe (nothing runs), "git merge failed: {}".
Result<MergeResult, GitError> merge(const std::filesystem::path& dir, std::string_view branch, bool no_ff);

/// Predicts a merge of `source_branch` (checked out in `source_dir`) into
/// `dir`. Errors: "invalid branch: {}", "source directory is required", those
/// of `merge_preflight_probe` and `count_ahead_behind`.
Result<MergePreflight, GitError> merge_preflight(const std::filesystem::path& dir,
                                                 std::string_view source_branch, std::string_view source_dir);

/// Merges exactly `expected_source_head` into `dir` with the message "Merge
/// branch '{source}' into {destination}", unless the repository changed since
/// the preflight (a "rejected" result, nothing changed). Holds the
/// repository's merge lock for the whole body. Errors: "invalid branch: {}",
/// "invalid destination branch: {}", "invalid expected source SHA: {}", git's.
Result<MergeLocalResult, GitError> merge_local(const std::filesystem::path& dir,
                                               std::string_view source_branch,
                                               std::string_view expected_dest_branch,
                                               std::string_view expected_dest_head,
                                               std::string_view expected_source_head);

/// The merge lock of the repository at `dir` (keyed by its canonical path, so
/// a symbolic link to it gets the same lock). Created on first use, never removed.
std::shared_ptr<std::mutex> merge_lock(const std::filesystem::path& dir);

/// Runs "merge" in `dir`: "--no-ff" when asked, "--no-edit", "-m" and the
/// message when given, the target. Error: "git merge failed: {}" (git's
/// message, or "git merge failed" when it printed nothing).
Result<MergeResult, GitError> run_merge(const std::filesystem::path& dir, std::string_view target, bool no_ff,
                                        std::optional<std::string_view> message);

/// The number of changed entries "status --porcelain" lists in `dir`,
/// untracked files only when asked. Error: "git status failed: {}".
Result<std::uint32_t, GitError> count_status_entries(const std::filesystem::path& dir,
                                                     bool include_untracked);

}  // namespace tavrin::engine::git
