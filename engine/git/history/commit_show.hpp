#pragma once

// One commit for the commit view: its metadata and the files it changed, each
// with its change letter, former path and line counts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/history/commit_log.hpp"

namespace tavrin::engine::git::history {

/// One file a commit changed.
struct ChangedFileEntry {
  std::string path;
  std::optional<std::string> old_path;     ///< after a rename or copy
  std::string status;                      ///< git's letter: "A", "M", "D", "R", "C", ...
  std::optional<std::uint32_t> additions;  ///< none for binary files
  std::optional<std::uint32_t> deletions;

  static constexpr std::string_view record_name = "ChangedFileEntry";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.field("old_path", self.old_path);
    f.field("status", self.status);
    f.nullable("additions", self.additions);
    f.nullable("deletions", self.deletions);
  }
  friend bool operator==(const ChangedFileEntry&, const ChangedFileEntry&) = default;
};

/// A commit with the files it changed, in the order of git's line counts.
struct CommitDetail {
  GitCommit commit;
  std::vector<ChangedFileEntry> files;

  static constexpr std::string_view record_name = "CommitDetail";
  static void fields(auto& f, auto& self) {
    f.field("commit", self.commit);
    f.field("files", self.files);
  }
  friend bool operator==(const CommitDetail&, const CommitDetail&) = default;
};

/// The commit `hash` of the repository at `dir`. Errors: "invalid commit
/// hash: {}" (not 4 to 40 of 0-9 and a-f; nothing runs), "git show (metadata)
/// failed: {}", "git show failed: {}", "git show returned no commit metadata",
/// "git show --numstat failed: {}", "git show --name-status failed: {}".
Result<CommitDetail, GitError> commit_show(const std::filesystem::path& dir, std::string_view hash);

/// One entry per line-count entry, with the status and old path of the
/// status entry of the same path ("M" and its own old path when none).
std::vector<ChangedFileEntry> merge_changed_files(const std::vector<NumstatEntry>& numstat,
                                                  const std::vector<CommitNameStatusEntry>& name_status);

/// The first commit record of log-format output, if any.
std::optional<GitCommit> parse_first_log_record(std::string_view text);

}  // namespace tavrin::engine::git::history
