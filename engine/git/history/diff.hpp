#pragma once

// Reading git's diff output into records for the front end: multi-file
// unified diffs, hunks, name-status listings, quoted paths; plus the language
// id of a file extension and a binary-content probe. None of these starts a
// process or keeps state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::engine::git::history {

/// The change kind of a file.
enum class DiffFileStatus { Added, Modified, Deleted };

constexpr std::array<std::pair<DiffFileStatus, std::string_view>, 3> enum_names(DiffFileStatus) {
  return {{{DiffFileStatus::Added, "added"},
           {DiffFileStatus::Modified, "modified"},
           {DiffFileStatus::Deleted, "deleted"}}};
}

/// One line of a hunk.
struct DiffLine {
  std::string line_type;  ///< "context", "delete" or "add"
  std::string content;    ///< without the marker
  std::optional<std::uint32_t> old_line;
  std::optional<std::uint32_t> new_line;

  static constexpr std::string_view record_name = "DiffLine";
  static void fields(auto& f, auto& self) {
    f.field("line_type", self.line_type);
    f.field("content", self.content);
    f.nullable("old_line", self.old_line);
    f.nullable("new_line", self.new_line);
  }
  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

/// One hunk: its "@@" header line and its lines.
struct DiffHunk {
  std::string header;
  std::vector<DiffLine> lines;
  std::optional<std::string> raw;  ///< the hunk's exact text, where a caller keeps it

  static constexpr std::string_view record_name = "DiffHunk";
  static void fields(auto& f, auto& self) {
    f.field("header", self.header);
    f.field("lines", self.lines);
    f.field("raw", self.raw);
  }
  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

/// One file of a parsed multi-file diff.
struct GitFileDiff {
  std::string path;
  DiffFileStatus status = DiffFileStatus::Modified;
  std::vector<DiffHunk> hunks;
  std::string language;

  static constexpr std::string_view record_name = "GitFileDiff";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.field("status", self.status);
    f.field("hunks", self.hunks);
    f.field("language", self.language);
  }
  friend bool operator==(const GitFileDiff&, const GitFileDiff&) = default;
};

/// One row of a name-status listing.
struct NameStatusEntry {
  std::string path;
  DiffFileStatus status = DiffFileStatus::Modified;
  std::optional<std::string> old_path;

  friend bool operator==(const NameStatusEntry&, const NameStatusEntry&) = default;
};

/// The hunks of one file's diff (lines joined with line feeds). A hunk starts
/// at each line beginning with "@@"; its lines are numbered from the ranges in
/// that header. Lines before the first hunk belong to none.
std::vector<DiffHunk> parse_diff_hunks(std::string_view text);

/// One `GitFileDiff` per "diff --git" block of a multi-file unified diff.
std::vector<GitFileDiff> parse_unified_diff(std::string_view text);

/// Undoes git's C-style quoting of a path token ("\"caf\\303\\251\"" gives
/// "café"); a token not in double quotes comes back unchanged.
std::string unquote_c_style_path(std::string_view token);

/// The editor language id of a file extension (without the dot), matched after
/// lower-casing; "text" for the empty extension and every unknown one.
std::string_view language_id_for_path(std::string_view extension);

/// The extension of the last component of `path` as the diff records take it:
/// none without a dot, for a name whose only dot leads, and for "..".
std::optional<std::string_view> path_extension(std::string_view path);

/// Rows of a name-status listing (line form) in line order.
std::vector<NameStatusEntry> parse_name_status(std::string_view text);

/// Rows of "--name-status -z" output, whose paths are exact: a status field,
/// then the path, or for renames and copies the old and the new path.
std::vector<NameStatusEntry> parse_name_status_z(std::string_view text);

/// The hunks of a single-file diff as slices of `text`, each from its "@@"
/// line to the next one (or the end).
std::vector<std::string_view> split_diff_hunks(std::string_view text);

/// True when one read of at most 8192 bytes from the start of the file holds
/// a zero byte; false when the file cannot be opened or read.
bool file_looks_binary(const std::filesystem::path& path);

}  // namespace tavrin::engine::git::history
