#pragma once

// One file of a working directory as the diff views show it: both sides in
// full for the side-by-side view (`diff_contents`), or the unified diff cut
// into hunks (`file_diff`). Also the version readers ("git show") that the
// ref and history diffs share. Nothing here writes to the repository.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/history/diff.hpp"

namespace tavrin::engine::git::history {

/// The side an unstaged diff is compared against.
enum class DiffBase { Index, Head };

constexpr std::array<std::pair<DiffBase, std::string_view>, 2> enum_names(DiffBase) {
  return {{{DiffBase::Index, "index"}, {DiffBase::Head, "head"}}};
}

/// Both sides of one file.
struct FileDiffContents {
  std::string original;  ///< the old side; empty when there is none or the file is binary
  std::string modified;  ///< the new side; empty likewise
  std::string language;
  std::string status;                      ///< "added", "deleted", "modified", "untracked" or "binary"
  bool is_editable = false;                ///< `modified` is the working-tree file read as text
  std::optional<std::string> binary_data;  ///< Base64 of binary media up to 10 MiB
  std::optional<std::string> mime_type;    ///< with `binary_data`
  std::optional<DiffBase> base;            ///< which side `original` came from

  static constexpr std::string_view record_name = "FileDiffContents";
  static void fields(auto& f, auto& self) {
    f.field("original", self.original);
    f.field("modified", self.modified);
    f.field("language", self.language);
    f.field("status", self.status);
    f.field("is_editable", self.is_editable);
    f.field("binary_data", self.binary_data);
    f.field("mime_type", self.mime_type);
    f.field("base", self.base);
  }
  friend bool operator==(const FileDiffContents&, const FileDiffContents&) = default;
};

/// Both sides of `file_path` in `dir`: HEAD against the index when `staged`,
/// otherwise the working tree against the index or HEAD (`base`). Errors:
/// those of `resolve_path_in_workdir`, "git diff_contents failed: {}",
/// "Failed to read untracked file: {}", "Failed to read file: {}".
Result<FileDiffContents, GitError> diff_contents(const std::filesystem::path& dir, std::string_view file_path,
                                                 bool staged, std::optional<DiffBase> base);

/// The unified diff of `file_path` cut into hunks (staged or unstaged; an
/// untracked file is one hunk of added lines). Errors: those of
/// `resolve_path_in_workdir` and `read_file_diff`.
Result<GitFileDiff, GitError> file_diff(const std::filesystem::path& dir, std::string_view file_path,
                                        bool staged);

/// The body of `file_diff`, without the path check. Errors: "git file_diff
/// failed: {}" (git could not start), "Failed to read untracked file: {}".
Result<GitFileDiff, GitError> read_file_diff(std::string_view file_path, const std::filesystem::path& dir,
                                             bool staged);

/// The bytes "git show {spec}" prints in `dir`; none when git cannot start or
/// does not exit with 0. Never fails.
std::optional<std::string> git_show_bytes(const std::filesystem::path& dir, std::string_view spec);

/// `git_show_bytes` decoded as UTF-8, invalid sequences replaced.
std::optional<std::string> git_show_text(const std::filesystem::path& dir, std::string_view spec);

/// The extension the diff records judge a file by: that of the last path
/// component (see `path_extension`), the empty text when there is none or it
/// is not valid UTF-8.
std::string diff_extension(std::string_view file_path);

/// The whole file as UTF-8 text, or the system's description of why it could
/// not be read ("stream did not contain valid UTF-8" for other bytes).
Result<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace tavrin::engine::git::history
