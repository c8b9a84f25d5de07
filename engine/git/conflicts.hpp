#pragma once

// A conflicted file as the conflict view shows it (its three versions, the
// working copy, marker length and labels that follow what is going on in the
// repository), and resolving conflicted files by taking one side whole. File
// names reach git literally: wildcard and colon characters mean themselves.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// The object ids of a conflicted file's index stages; absent where a side
/// has no entry (it deleted the file).
struct ConflictVersions {
  std::optional<std::string> base;    ///< stage 1
  std::optional<std::string> ours;    ///< stage 2
  std::optional<std::string> theirs;  ///< stage 3

  static constexpr std::string_view record_name = "ConflictVersions";
  static void fields(auto& f, auto& self) {
    f.field("base", self.base);
    f.field("ours", self.ours);
    f.field("theirs", self.theirs);
  }
  friend bool operator==(const ConflictVersions&, const ConflictVersions&) = default;
};

/// Everything the conflict view needs for one file.
struct ConflictContents {
  std::string base;  ///< empty when absent or binary, like the next three
  std::string ours;
  std::string theirs;
  std::string working;
  std::string language;
  ConflictVersions versions;  ///< the ids the three versions were read from
  bool working_exists = false;
  bool binary = false;            ///< any of the four is binary
  std::uint32_t marker_size = 7;  ///< 1 to 1024
  std::string operation_id;       ///< "{operation}:{HEAD id}:{incoming id}"
  std::string ours_label;
  std::string theirs_label;

  static constexpr std::string_view record_name = "ConflictContents";
  static void fields(auto& f, auto& self) {
    f.field("base", self.base);
    f.field("ours", self.ours);
    f.field("theirs", self.theirs);
    f.field("working", self.working);
    f.field("language", self.language);
    f.field("versions", self.versions);
    f.field("working_exists", self.working_exists);
    f.field("binary", self.binary);
    f.field("marker_size", self.marker_size);
    f.field("operation_id", self.operation_id);
    f.field("ours_label", self.ours_label);
    f.field("theirs_label", self.theirs_label);
  }
  friend bool operator==(const ConflictContents&, const ConflictContents&) = default;
};

/// The conflict view of `file_path` in `dir`; the versions are read from
/// `original` when given (so a resolved file still shows what it was), else
/// from the index. Errors: those of `resolve_path_in_workdir`,
/// `conflict_stage_ids` and `read_conflict_blob`, "Cannot read conflict file:
/// {}", the system's text when check-attr cannot be started.
Result<ConflictContents, GitError> conflict_contents(const std::filesystem::path& dir,
                                                     std::string_view file_path,
                                                     const std::optional<ConflictVersions>& original);

/// Resolves each file by taking "ours" or "theirs" (a side that deleted the
/// file deletes it), then stages them all. An empty list succeeds at once.
/// Errors: "invalid side: {} (expected 'ours' or 'theirs')", those of
/// `resolve_path_in_workdir` and `conflict_stage_ids`, "File is no longer
/// conflicted; refresh before choosing a version", "Cannot keep deletion: {}",
/// "git checkout side failed: {}", "git checkout_side failed: {}", "git
/// checkout_side stage failed: {}".
Result<void, GitError> checkout_side(const std::filesystem::path& dir, const std::vector<std::string>& files,
                                     std::string_view side);

/// The stage ids of `file_path` from "ls-files -u -z". Errors: the system's
/// text, git's untrimmed standard error, "Invalid unmerged index entry".
Result<ConflictVersions, GitError> conflict_stage_ids(const std::filesystem::path& dir,
                                                      std::string_view file_path);

}  // namespace tavrin::engine::git
