#pragma once

// Write operations on a working directory's index and files: staging,
// unstaging, discarding and committing selected paths. Paths given by callers
// reach git only as literal pathspecs, so a file named "*.txt" means that one
// file and never a pattern.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// The value of a successful commit.
struct CommitResult {
  std::string hash;               ///< the new HEAD commit id, or "unknown"
  std::string message;            ///< the message exactly as given
  std::uint32_t files_count = 0;  ///< the number of selected paths as given

  static constexpr std::string_view record_name = "CommitResult";
  static void fields(auto& f, auto& self) {
    f.field("hash", self.hash);
    f.field("message", self.message);
    f.field("files_count", self.files_count);
  }
  friend bool operator==(const CommitResult&, const CommitResult&) = default;
};

/// Stages `paths` (relative to `dir`). An empty list succeeds without running
/// git. Error: "git stage_files failed: {}" with git's untrimmed standard error
/// or the start error.
Result<void, GitError> stage_files(const std::filesystem::path& dir, const std::vector<std::string>& paths);

/// Takes `paths` out of the index again ("reset HEAD"). An empty list succeeds
/// without running git. Error: "git unstage_files failed: {}".
Result<void, GitError> unstage_files(const std::filesystem::path& dir, const std::vector<std::string>& paths);

/// Throws away the working-tree state of `paths`: tracked ones are restored
/// from HEAD, untracked ones deleted. An empty list succeeds without running
/// git. Error: "git discard_files failed: {}".
Result<void, GitError> discard_files(const std::filesystem::path& dir, const std::vector<std::string>& paths);

/// Commits: refuses a blank message ("Commit message cannot be empty") and an
/// empty selection without amend ("No files selected for commit"), then runs
/// `run_commit`.
Result<CommitResult, GitError> commit(const std::filesystem::path& dir, std::string_view message,
                                      const std::vector<std::string>& paths, bool amend);

/// The commit procedure: checks an amend, stages those selected paths that
/// still exist or are still known to the index, commits the whole index and
/// reads the new HEAD. Errors: "Cannot amend: the repository has no commits
/// yet", "Cannot amend while a merge is in progress; finish or abort it first",
/// "None of the selected files exist any more; refresh and try again",
/// "git commit_stage failed: {}", "git commit failed: {}", "git commit_hash failed: {}".
Result<CommitResult, GitError> run_commit(const std::filesystem::path& dir, std::string_view message,
                                          const std::vector<std::string>& paths, std::size_t path_count,
                                          bool amend);

}  // namespace tavrin::engine::git
