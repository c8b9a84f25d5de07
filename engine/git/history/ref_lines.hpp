#pragma once

// A window of lines of one file at one revision, for widening a diff hunk
// with more context. The file is streamed from git and reading stops as soon
// as the window is full, so memory stays bounded whatever the file's size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git::history {

/// The most lines one window holds.
inline constexpr std::uint32_t kRefLinesMaxCount = 100;
/// The most bytes one window holds, line ends included (64 KiB).
inline constexpr std::size_t kRefLinesMaxBytes = 65'536;

/// Lines of a file from a start line on.
struct RefLines {
  std::uint32_t start_line = 1;    ///< as the caller gave it, counted from 1
  std::vector<std::string> lines;  ///< without their line ends
  bool has_more = false;           ///< the file continues after the last line

  static constexpr std::string_view record_name = "RefLines";
  static void fields(auto& f, auto& self) {
    f.field("start_line", self.start_line);
    f.field("lines", self.lines);
    f.field("has_more", self.has_more);
  }
  friend bool operator==(const RefLines&, const RefLines&) = default;
};

/// At most `line_count` lines of `file_path` at `revision` in `dir`, from
/// `start_line` on. Errors: "Invalid revision for diff context.", "A file
/// path is required for diff context.", "Diff context requires a positive
/// start and 1–100 lines." (nothing runs), "Could not read diff context: {}",
/// "Context is unavailable for binary files.", "These context lines exceed
/// the 64 KB preview limit.", "Could not read this file at the recorded
/// revision.", or the system's text of a failed read or wait.
Result<RefLines, GitError> read_ref_lines(const std::filesystem::path& dir, std::string_view revision,
                                          std::string_view file_path, std::uint32_t start_line,
                                          std::uint32_t line_count);

}  // namespace tavrin::engine::git::history
