#include "core/storage/line_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tavrin::core::storage {

namespace {

// The reference read goes through a small buffer, as a plain buffered reader does.
constexpr std::size_t kForwardBuffer = 8192;
// Index scans take big bites: they run over a whole log once.
constexpr std::size_t kScanChunk = 1 << 20;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<int, IoError> open_read(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(IoError::from_errno("open", path, errno));
  return fd;
}

// Reads up to `buffer.size()` bytes at `offset`; the count read (0 at the end).
Result<std::size_t, IoError> read_some_at(int fd, std::string& buffer, std::uint64_t offset,
                                          const std::filesystem::path& path) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(IoError::from_errno("read", path, errno));
  }
}

Result<void, IoError> read_exact_at(int fd, std::string& buffer, std::uint64_t offset,
                                    const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(IoError::from_errno("read", path, errno));
    if (n == 0) return unexpected(IoError::unexpected_eof("read", path));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::vector<NumberedLine>, IoError> read_lines_from_start(const std::filesystem::path& path,
                                                                 const std::vector<LineRun>& runs) {
  std::vector<NumberedLine> lines;
  if (runs.empty()) return lines;
  Fd fd(TAVRIN_TRY_VALUE(open_read(path)));

  std::uint64_t number = 1;
  std::size_t run = 0;
  bool wanted = runs[0].first <= 1;
  std::string current;
  std::uint64_t pending = 0;  // bytes of the current line seen so far
  std::string buffer(kForwardBuffer, '\0');
  std::uint64_t offset = 0;
  for (;;) {
    buffer.resize(kForwardBuffer);
    const std::size_t n = TAVRIN_TRY_VALUE(read_some_at(fd.get(), buffer, offset, path));
    if (n == 0) break;
    offset += n;
    std::string_view rest(buffer.data(), n);
    while (!rest.empty()) {
      const std::size_t newline = rest.find('\n');
      const std::string_view piece = rest.substr(0, newline);
      if (wanted) current.append(piece);
      pending += piece.size();
      if (newline == std::string_view::npos) break;
      rest.remove_prefix(newline + 1);
      if (wanted) lines.push_back({number, std::move(current)});
      current.clear();
      pending = 0;
      ++number;
      while (run < runs.size() && runs[run].last < number) ++run;
      if (run == runs.size()) return lines;
      wanted = runs[run].first <= number;
    }
  }
  // The file's last line, without its newline.
  if (wanted && pending > 0) lines.push_back({number, std::move(current)});
  return lines;
}

void LineIndex::clear() {
  end_ = 0;
  starts_.clear();
}

Result<void, IoError> LineIndex::refresh(int fd, const std::filesystem::path& path, std::uint64_t device,
                                         std::uint64_t inode, std::uint64_t size) {
  bool stale = device != device_ || inode != inode_ || size < end_;
  if (!stale && end_ > 0) {
    // A log truncated and written again past the old end keeps its inode;
    // the last indexed byte must still be a newline.
    std::string last(1, '\0');
    TAVRIN_TRY(read_exact_at(fd, last, end_ - 1, path));
    stale = last[0] != '\n';
  }
  if (stale) {
    clear();
    device_ = device;
    inode_ = inode;
  }
  if (size > end_) {
    if (auto scanned = scan(fd, path, size); !scanned) {
      clear();
      return scanned;
    }
  }
  return {};
}

Result<void, IoError> LineIndex::scan(int fd, const std::filesystem::path& path, std::uint64_t size) {
  std::string chunk;
  std::uint64_t line_start = end_;
  for (std::uint64_t position = end_; position < size;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - position)));
    TAVRIN_TRY(read_exact_at(fd, chunk, position, path));
    const char* begin = chunk.data();
    const char* end = begin + chunk.size();
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at)));) {
      starts_.push_back(line_start);
      line_start = position + static_cast<std::uint64_t>(at - begin) + 1;
      ++at;
    }
    position += chunk.size();
  }
  end_ = line_start;
  return {};
}

Result<std::vector<NumberedLine>, IoError> LineIndex::read(int fd, const std::filesystem::path& path,
                                                           std::uint64_t size,
                                                           const std::vector<LineRun>& runs) const {
  const std::uint64_t complete = starts_.size();
  const std::uint64_t available = complete + (size > end_ ? 1 : 0);
  auto start_of = [&](std::uint64_t line) { return line <= complete ? starts_[line - 1] : end_; };
  // Just past the line's newline; the unfinished last line runs to `size`.
  auto end_of = [&](std::uint64_t line) {
    return line < complete ? starts_[line] : line == complete ? end_ : size;
  };

  std::vector<NumberedLine> lines;
  std::string bytes;
  for (const LineRun& run : runs) {
    if (run.first > available) break;
    const std::uint64_t last = std::min(run.last, available);
    const std::uint64_t from = start_of(run.first);
    bytes.resize(static_cast<std::size_t>(end_of(last) - from));
    TAVRIN_TRY(read_exact_at(fd, bytes, from, path));
    std::string_view rest(bytes);
    for (std::uint64_t number = run.first; number <= last; ++number) {
      const std::size_t newline = rest.find('\n');
      lines.push_back({number, std::string(rest.substr(0, newline))});
      rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    }
  }
  return lines;
}

std::shared_ptr<LineIndexCache::Entry> LineIndexCache::entry_for(const std::string& key) {
  std::lock_guard guard(lock_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    recent_.splice(recent_.begin(), recent_, it->second.second);
    return it->second.first;
  }
  recent_.push_front(key);
  auto entry = std::make_shared<Entry>();
  entries_.emplace(key, std::make_pair(entry, recent_.begin()));
  while (entries_.size() > capacity_) {
    // A read still holding the dropped entry finishes on its own copy.
    entries_.erase(recent_.back());
    recent_.pop_back();
  }
  return entry;
}

std::size_t LineIndexCache::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

Result<std::vector<NumberedLine>, IoError> LineIndexCache::read_lines(const std::filesystem::path& path,
                                                                      const std::vector<LineRun>& runs) {
  if (runs.empty()) return std::vector<NumberedLine>{};
  Fd fd(TAVRIN_TRY_VALUE(open_read(path)));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return unexpected(IoError::from_errno("metadata", path, errno));
  const auto size = static_cast<std::uint64_t>(status.st_size);

  std::shared_ptr<Entry> entry = entry_for(path.string());
  std::lock_guard guard(entry->lock);
  TAVRIN_TRY(entry->index.refresh(fd.get(), path, static_cast<std::uint64_t>(status.st_dev),
                                  static_cast<std::uint64_t>(status.st_ino), size));
  return entry->index.read(fd.get(), path, size, runs);
}

}  // namespace tavrin::core::storage
