#include "engine/git/history/ref_lines.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

namespace {

// Reads blocks of a pipe on demand.
class BlockReader {
 public:
  explicit BlockReader(core::OwnedFd fd) : fd_(std::move(fd)) {}

  /// True when at least one byte is buffered, reading a new block if needed;
  /// false at the end of the stream. The error is the system's text.
  Result<bool, std::string> ensure() {
    if (pos_ < size_) return true;
    if (eof_) return false;
    auto n = fd_.read_some(buffer_);
    if (!n) return unexpected(n.error().message);
    pos_ = 0;
    size_ = *n;
    eof_ = size_ == 0;
    return !eof_;
  }
  /// The buffered bytes up to and including the next line feed, or to the end of the block.
  std::string_view take_piece() {
    std::string_view rest(buffer_ + pos_, size_ - pos_);
    auto feed = rest.find('\n');
    std::string_view piece = rest.substr(0, feed == std::string_view::npos ? rest.size() : feed + 1);
    pos_ += piece.size();
    return piece;
  }
  bool at_eof() const { return eof_; }

 private:
  core::OwnedFd fd_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool eof_ = false;
};

}  // namespace

Result<RefLines, GitError> read_ref_lines(const fs::path& dir, std::string_view revision,
                                          std::string_view file_path, std::uint32_t start_line,
                                          std::uint32_t line_count) {
  if (!is_safe_user_ref(revision) || revision.find(':') != std::string_view::npos) {
    return unexpected(GitError("Invalid revision for diff context."));
  }
  if (file_path.empty() || file_path.find('\0') != std::string_view::npos) {
    return unexpected(GitError("A file path is required for diff context."));
  }
  if (start_line == 0 || line_count < 1 || line_count > kRefLinesMaxCount) {
    return unexpected(GitError("Diff context requires a positive start and 1\u2013100 lines."));
  }

  GitCommand command = read_only_git_command(dir);
  command.args({"cat-file", "blob", fmt::format("{}:{}", revision, file_path)});
  auto child = command.spawn(core::Stdio::Null, core::Stdio::Pipe, core::Stdio::Null);
  if (!child) return unexpected(GitError("Could not read diff context: " + child.error().message));
  BlockReader reader(child->take_stdout());

  RefLines window;
  window.start_line = start_line;
  std::optional<std::string> failure;
  std::string current;
  std::size_t window_bytes = 0;
  std::uint64_t line = 1;
  for (;;) {
    auto more = reader.ensure();
    if (!more) {
      failure = more.error();
      break;
    }
    if (!*more) break;
    if (window.lines.size() == line_count) {
      window.has_more = true;
      break;
    }
    std::string_view piece = reader.take_piece();
    // Every byte read is looked at, the lines before the window included.
    if (piece.find('\0') != std::string_view::npos) {
      failure = "Context is unavailable for binary files.";
      break;
    }
    const bool ends_line = piece.ends_with('\n');
    if (line < start_line) {
      if (ends_line) ++line;
      continue;
    }
    window_bytes += piece.size();
    if (window_bytes > kRefLinesMaxBytes) {
      failure = "These context lines exceed the 64 KB preview limit.";
      break;
    }
    current += piece;
    if (ends_line) {
      current.pop_back();
      if (current.ends_with('\r')) current.pop_back();
      window.lines.push_back(core::to_utf8_lossy(current));
      current.clear();
      ++line;
    }
  }
  const bool read_to_end = reader.at_eof() && !failure;
  if (read_to_end && !current.empty()) window.lines.push_back(core::to_utf8_lossy(current));
  // Whatever git would still print is not needed.
  if (!read_to_end) (void)child->kill();
  auto status = child->wait();
  if (!status) return unexpected(GitError(status.error().message));
  if (failure) return unexpected(GitError(*failure));
  if (read_to_end && !status->success()) {
    return unexpected(GitError("Could not read this file at the recorded revision."));
  }
  return window;
}

}  // namespace tavrin::engine::git::history
