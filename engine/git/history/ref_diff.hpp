#pragma once

// Comparing two revisions of a repository, each named by the caller (a
// branch, tag, commit id or other revision): the files that differ, both sides
// of one file, one file's patch (bounded, cut on hunk boundaries) and the
// merge base with the distance on each side. Nothing here writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/history/diff_contents.hpp"
#include "engine/git/status.hpp"

namespace tavrin::engine::git::history {

/// The longest patch text handed out, in bytes (256 KiB).
inline constexpr std::size_t kRefsPatchLimit = 262'144;

/// One file's patch between two refs.
struct RefsPatch {
  std::optional<std::string> patch;  ///< none when git printed nothing or the file is binary
  bool binary = false;
  bool truncated = false;  ///< the text was longer than the limit; `patch` holds whole leading hunks

  static constexpr std::string_view record_name = "RefsPatch";
  static void fields(auto& f, auto& self) {
    f.nullable("patch", self.patch);
    f.field("binary", self.binary);
    f.field("truncated", self.truncated);
  }
  friend bool operator==(const RefsPatch&, const RefsPatch&) = default;
};

/// The merge base of two refs and how far each has gone from the other.
struct MergeBaseInfo {
  std::optional<std::string> sha;  ///< none without a common ancestor
  std::string resolved_a;          ///< the first ref, trimmed
  std::string resolved_b;
  std::optional<std::uint32_t> ahead;   ///< commits only in the second ref
  std::optional<std::uint32_t> behind;  ///< commits only in the first ref

  static constexpr std::string_view record_name = "MergeBaseInfo";
  static void fields(auto& f, auto& self) {
    f.nullable("sha", self.sha);
    f.field("resolved_a", self.resolved_a);
    f.field("resolved_b", self.resolved_b);
    f.nullable("ahead", self.ahead);
    f.nullable("behind", self.behind);
  }
  friend bool operator==(const MergeBaseInfo&, const MergeBaseInfo&) = default;
};

/// The files that differ from `ref_a` to `ref_b`, with status, old path and
/// line counts. Errors: "invalid ref: {trimmed}" (either ref, the first
/// checked first), those of `read_ref_range_files`.
Result<std::vector<GitFileStatus>, GitError> diff_refs_files(const std::filesystem::path& dir,
                                                             std::string_view ref_a, std::string_view ref_b);

/// Both sides of `file_path` at the two refs (never editable). Errors:
/// "invalid ref: {}", "File not found in either ref: {} (checked {} and {})".
Result<FileDiffContents, GitError> diff_refs_contents(const std::filesystem::path& dir,
                                                      std::string_view ref_a, std::string_view ref_b,
                                                      std::string_view file_path);

/// The unified patch of `file_path` between the refs, cut at hunk
/// boundaries beyond `kRefsPatchLimit`. Errors: "invalid ref: {}", "file path
/// is required", "invalid file path: {}", "git diff failed: {}".
Result<RefsPatch, GitError> diff_refs_patch(const std::filesystem::path& dir, std::string_view ref_a,
                                            std::string_view ref_b, std::string_view file_path);

/// The merge base of the refs and the commit counts on each side. Errors:
/// "invalid ref: {}", those of `read_merge_base`.
Result<MergeBaseInfo, GitError> count_ahead_behind(const std::filesystem::path& dir, std::string_view ref_a,
                                                   std::string_view ref_b);

/// Body of `diff_refs_files` for checked, trimmed refs. Errors: "git diff
/// --name-status failed: {}" (not started), "git diff failed: {}", "git diff
/// --numstat failed: {}".
Result<std::vector<GitFileStatus>, GitError> read_ref_range_files(const std::filesystem::path& dir,
                                                                  std::string_view ref_a,
                                                                  std::string_view ref_b);

/// Body of `count_ahead_behind` for checked, trimmed refs. Error: "git
/// merge-base failed: {}"; counts that cannot be read are left out.
Result<MergeBaseInfo, GitError> read_merge_base(const std::filesystem::path& dir, std::string_view ref_a,
                                                std::string_view ref_b);

/// A patch text as handed out: whole when at most `limit` bytes, otherwise its
/// header and as many whole leading hunks as fit (the header alone may be
/// longer), with `truncated` set. Binary and empty texts as `diff_refs_patch` says.
RefsPatch bounded_patch(std::string text, std::size_t limit = kRefsPatchLimit);

}  // namespace tavrin::engine::git::history
