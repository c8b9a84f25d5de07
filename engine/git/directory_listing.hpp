#pragma once

// Listing one directory for the file browsers, with each entry's own
// attributes and whether git ignores it (git itself answers, for all entries
// in one call, so every ignore rule git applies counts).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// One listed entry; attributes are those of the entry itself (links are not followed).
struct DirectoryEntry {
  std::string name;
  std::string path;  ///< the listed directory (after "~" expansion) joined with the name
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t size = 0;                 ///< 0 for a directory
  std::optional<std::uint64_t> modified;  ///< epoch milliseconds
  std::string extension;                  ///< after the last "." of the name, not a leading one
  bool is_hidden = false;
  std::optional<bool> is_git_ignored;  ///< absent when git gave no answer

  // "modified" is written as null when unknown; "is_git_ignored" left out.
  static constexpr std::string_view record_name = "DirectoryEntry";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("path", self.path);
    f.field("is_dir", self.is_dir);
    f.field("is_symlink", self.is_symlink);
    f.field("size", self.size);
    f.nullable("modified", self.modified);
    f.field("extension", self.extension);
    f.field("is_hidden", self.is_hidden);
    f.field("is_git_ignored", self.is_git_ignored);
  }
  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

/// The entries of `path` (a leading "~" is the home directory), hidden ones
/// only when `show_hidden`, directories first, then by lower-cased name.
/// Errors: "Directory not found: {}", "Path is not a directory: {}", "Failed
/// to read directory {}: {}".
Result<std::vector<DirectoryEntry>, GitError> list_directory(std::string_view path, bool show_hidden);

}  // namespace tavrin::engine::git
