#pragma once

// Lines of an append-only line file addressed by their 1-based physical
// number, as digests and outlines name them (every line counts: headers,
// blank lines and lines that do not parse).
//
// Reading line N from the start costs a scan of everything before it. A
// `LineIndex` remembers where each complete line starts, so a read near the end
// of a huge log seeks straight to it. The index is built by one scan and then
// only extended: each use looks at the file's size and scans just the bytes
// appended since. A file that shrank, was replaced (another inode) or no
// longer ends its indexed part with a newline is indexed anew.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::core::storage {

/// An inclusive run of 1-based line numbers, `first` <= `last`.
struct LineRun {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const LineRun&, const LineRun&) = default;
};

/// One physical line and its number; the text is without its newline.
struct NumberedLine {
  std::uint64_t number = 0;
  std::string text;
  friend bool operator==(const NumberedLine&, const NumberedLine&) = default;
};

/// The lines of `runs` (sorted ascending and disjoint) read forwards from the
/// first byte of the file, stopping after the highest wanted line. The file's
/// last line counts even without its newline. Errors: the file cannot be
/// opened or read.
Result<std::vector<NumberedLine>, IoError> read_lines_from_start(const std::filesystem::path& path,
                                                                 const std::vector<LineRun>& runs);

/// Start offsets of the complete lines of one file.
class LineIndex {
 public:
  /// Brings the index up to the complete lines of the open file `fd` (whose
  /// status the caller has just read): extends it from where it stopped, or
  /// rebuilds it when the file is another one, shrank, or was rewritten under
  /// the indexed part.
  Result<void, IoError> refresh(int fd, const std::filesystem::path& path, std::uint64_t device,
                                std::uint64_t inode, std::uint64_t size);

  /// The lines of `runs` (sorted ascending, disjoint) from the file as last
  /// refreshed, through `fd`; a last line without newline up to `size` counts.
  Result<std::vector<NumberedLine>, IoError> read(int fd, const std::filesystem::path& path,
                                                  std::uint64_t size, const std::vector<LineRun>& runs) const;

  /// Lines that end with a newline, as indexed.
  std::uint64_t complete_lines() const { return starts_.size(); }
  /// The offset just past the last indexed newline.
  std::uint64_t indexed_end() const { return end_; }

 private:
  Result<void, IoError> scan(int fd, const std::filesystem::path& path, std::uint64_t size);
  void clear();

  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::uint64_t end_ = 0;
  // starts_[k] is where line k + 1 starts; only lines whose newline is indexed.
  std::vector<std::uint64_t> starts_;
};

/// The line indexes of the logs being read, a few at a time. Thread-safe:
/// reads of one log take turns on its index, reads of different logs do not
/// wait for each other.
class LineIndexCache {
 public:
  /// Logs whose index is kept; the least recently read is dropped beyond it.
  static constexpr std::size_t kDefaultCapacity = 16;

  explicit LineIndexCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  /// The lines of `runs` (sorted ascending, disjoint) of the file at `path`,
  /// with the same answer as `read_lines_from_start`, through the file's
  /// index brought up to date first.
  Result<std::vector<NumberedLine>, IoError> read_lines(const std::filesystem::path& path,
                                                        const std::vector<LineRun>& runs);

  /// Logs indexed at present.
  std::size_t size() const;

 private:
  struct Entry {
    std::mutex lock;
    LineIndex index;
  };
  std::shared_ptr<Entry> entry_for(const std::string& key);

  const std::size_t capacity_;
  mutable std::mutex lock_;
  std::list<std::string> recent_;  // most recently read first
  std::unordered_map<std::string, std::pair<std::shared_ptr<Entry>, std::list<std::string>::iterator>>
      entries_;
};

}  // namespace tavrin::core::storage
