#pragma once

// The files the program is about to write itself in a project whose spec
// watcher is running. The artifact commands mark a file before writing it;
// the watcher drops the next change event of a marked file and clears the
// mark, so one mark hides exactly one event. Paths compare component by
// component, so `a//b` and `a/b` are one entry.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>

namespace tavrin::core::methodology {

class SelfWriteSet {
 public:
  /// Records that the program is about to write `path`; marking a marked path
  /// changes nothing. Never fails.
  void mark(const std::filesystem::path& path);
  /// Removes the mark of `path`; true when there was one, in which case the
  /// watcher drops the event that brought it here.
  bool take(const std::filesystem::path& path);
  /// True when `path` is marked.
  bool contains(const std::filesystem::path& path) const;
  /// Number of marked paths.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

/// Marks `path` in `set`: see `SelfWriteSet::mark`.
void mark_self_write(SelfWriteSet& set, const std::filesystem::path& path);

}  // namespace tavrin::core::methodology
