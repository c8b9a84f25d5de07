#include "core/storage/line_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/owned_fd.hpp"
#include "core/text.hpp"

namespace tavrin::core::storage {

namespace {

constexpr mode_t kLineFileMode = 0666;

// ---- file access ----------------------------------------------------------

Result<int, IoError> open_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(IoError::from_errno("open", path, errno));
  return fd;
}

Result<std::uint64_t, IoError> file_size(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(IoError::from_errno("stat", path, errno));
  return static_cast<std::uint64_t>(info.st_size);
}

// Reads exactly `out.size()` bytes at `offset`; pread keeps no shared offset.
Result<void, IoError> read_exact_at(int fd, std::string& out, std::uint64_t offset,
                                    const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno("read", path, errno));
    }
    // The file shrank under us (emptied by its owner): the read cannot be whole.
    if (n == 0) return unexpected(IoError::unexpected_eof("read", path));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// One line of a tail: "\r" before the newline removed, decoded, trimmed, parsed.
bool take_tail_line(std::string_view line, detail::LineSink& sink, std::string& scratch) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!is_valid_utf8(line)) {
    scratch = to_utf8_lossy(line);
    line = scratch;
  }
  line = trim(line);
  if (line.empty()) return false;
  return sink.take(line);
}

// An exclusive advisory lock on an open file for the span of one append.
class AppendLock {
 public:
  explicit AppendLock(int fd) : fd_(fd) {
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    locked_ = rc == 0;
  }
  ~AppendLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  int fd_;
  bool locked_ = false;
};

}  // namespace

std::string read_complete_lines(std::string_view bytes) {
  // A newline byte is never part of a multi-byte sequence, so cutting the raw
  // bytes after the last newline and decoding equals decoding and cutting.
  const std::size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) return {};
  return to_utf8_lossy(bytes.substr(0, last + 1));
}

namespace detail {

// Walks back from the end, a chunk at a time, until `limit` lines parse. The
// region walked in each pass is the new chunk plus the first line of the
// previous pass, which was cut by the chunk boundary: all later lines were
// already walked, and their records still stand. A cut first line is parsed
// like any other (it rarely parses); its record is withdrawn when the next
// pass reads it whole.
Result<void, IoError> scan_jsonl_tail(const std::filesystem::path& path, std::size_t limit, LineSink& sink) {
  OwnedFd fd(TAVRIN_TRY_VALUE(open_for_reading(path)));
  const std::uint64_t size = TAVRIN_TRY_VALUE(file_size(fd.get(), path));
  if (size == 0 || limit == 0) return {};

  std::uint64_t position = size;
  std::size_t count = 0;
  bool found_newline = false;  // whether the newest complete line's end is known
  std::string region, head, scratch;
  bool head_taken = false;
  while (true) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(position, kLineFileChunk));
    position -= n;
    region.resize(n);
    TAVRIN_TRY(read_exact_at(fd.get(), region, position, path));

    if (!found_newline) {
      // Bytes after the last newline are the incomplete last line.
      const std::size_t last = region.rfind('\n');
      if (last == std::string::npos) {
        if (position == 0) return {};
        continue;
      }
      found_newline = true;
      region.resize(last);
    } else {
      if (head_taken) {
        sink.drop_newest();
        --count;
      }
      region += head;
    }

    std::size_t end = region.size();
    while (true) {
      const void* nl = end == 0 ? nullptr : ::memrchr(region.data(), '\n', end);
      const std::size_t start = nl ? static_cast<const char*>(nl) - region.data() + 1 : 0;
      const std::string_view line(region.data() + start, end - start);
      const bool taken = take_tail_line(line, sink, scratch);
      if (taken) ++count;
      if (count == limit) return {};
      if (!nl) {
        head.assign(line);
        head_taken = taken;
        break;
      }
      end = start - 1;
    }
    if (position == 0) return {};
  }
}

Result<std::optional<std::uint64_t>, IoError> scan_jsonl_page(const std::filesystem::path& path,
                                                              std::optional<std::uint64_t> before,
                                                              std::size_t limit, LineSink& sink) {
  OwnedFd fd(TAVRIN_TRY_VALUE(open_for_reading(path)));
  const std::uint64_t size = TAVRIN_TRY_VALUE(file_size(fd.get(), path));
  const std::uint64_t end_position = before && *before <= size ? *before : size;
  if (limit == 0 || end_position == 0) return std::nullopt;

  std::uint64_t position = end_position;
  std::size_t taken = 0;
  bool seen_newline = false;
  // Pieces of the line being put together across chunk boundaries, newest first.
  std::vector<std::string> pieces;
  std::string chunk, joined;

  auto assemble = [&](std::string_view front) -> std::string_view {
    if (pieces.empty()) return front;
    joined.assign(front);
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) joined += *it;
    pieces.clear();
    return joined;
  };

  while (position > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(position, kLineFileChunk));
    position -= n;
    chunk.resize(n);
    TAVRIN_TRY(read_exact_at(fd.get(), chunk, position, path));

    std::size_t end = n;  // end (exclusive) of the current line's part in this chunk
    while (const void* nl = end == 0 ? nullptr : ::memrchr(chunk.data(), '\n', end)) {
      const std::size_t i = static_cast<const char*>(nl) - chunk.data();
      if (!seen_newline) {
        // Up to here the bytes before `end_position` were not a complete line.
        seen_newline = true;
      } else {
        const std::uint64_t line_start = position + i + 1;
        sink.take(assemble(std::string_view(chunk).substr(i + 1, end - i - 1)));
        ++taken;
        if (taken == limit || end_position - line_start > kPageByteBudget) return line_start;
      }
      end = i;
    }
    if (seen_newline && end > 0) pieces.emplace_back(chunk, 0, end);
  }
  if (!seen_newline) return std::nullopt;
  // The file's first line, from offset 0 to its newline.
  sink.take(assemble({}));
  return std::nullopt;
}

}  // namespace detail

std::optional<nlohmann::json> parse_json_line(std::string_view line) {
  // nlohmann skips a byte order mark; in a line it is not JSON.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<std::vector<nlohmann::json>, IoError> read_jsonl_tail(const std::filesystem::path& path,
                                                             std::size_t limit) {
  return read_jsonl_tail<nlohmann::json>(path, limit, parse_json_line);
}

Result<JsonlPage<nlohmann::json>, IoError> read_jsonl_page(const std::filesystem::path& path,
                                                           std::optional<std::uint64_t> before,
                                                           std::size_t limit) {
  return read_jsonl_page<nlohmann::json>(path, before, limit, parse_json_line);
}

Result<JsonlFile, IoError> JsonlFile::open(const std::filesystem::path& path) {
  // Read access is only for looking at the last byte before the first append;
  // a log we may write but not read is still appended to, unchecked.
  auto open_with = [&](int access) {
    int fd;
    do {
      fd = ::open(path.c_str(), access | O_APPEND | O_CREAT | O_CLOEXEC, kLineFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = open_with(O_RDWR);
  if (fd >= 0) return JsonlFile(fd, path, /*readable=*/true);
  if (errno == EACCES) fd = open_with(O_WRONLY);
  if (fd < 0) return unexpected(IoError::from_errno("open", path, errno));
  return JsonlFile(fd, path, /*readable=*/false);
}

JsonlFile::JsonlFile(JsonlFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      readable_(other.readable_),
      check_line_end_(other.check_line_end_) {
  other.fd_ = -1;
}

JsonlFile& JsonlFile::operator=(JsonlFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    readable_ = other.readable_;
    check_line_end_ = other.check_line_end_;
    other.fd_ = -1;
  }
  return *this;
}

JsonlFile::~JsonlFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool, IoError> JsonlFile::ends_inside_a_line() const {
  if (!readable_) return false;
  const std::uint64_t size = TAVRIN_TRY_VALUE(file_size(fd_, path_));
  if (size == 0) return false;
  std::string last(1, '\0');
  auto read = read_exact_at(fd_, last, size - 1, path_);
  // Emptied since the stat: there is no line to end.
  if (!read && read.error().kind == IoError::Kind::UnexpectedEof) return false;
  if (!read) return unexpected(std::move(read.error()));
  return last[0] != '\n';
}

// The text and its newline go out in one system call on the O_APPEND file, so
// appends of other processes cannot land inside the line. A short write (a
// full disk) finishes the rest with plain writes.
//
// Every append holds an exclusive lock on the open file while it runs. The
// kernel makes a write's bytes visible to readers as it copies them, so a
// look at the last byte could otherwise catch another writer's line half
// written and take it for a torn one; the lock also keeps the rest of a short
// write next to its start. Where the file system has no such locks, appends
// go on without them.
Result<void, IoError> JsonlFile::append_line(std::string_view compact_json) {
  const AppendLock lock(fd_);
  std::string_view lead;
  if (check_line_end_) {
    if (TAVRIN_TRY_VALUE(ends_inside_a_line())) lead = "\n";
  }
  const std::string_view parts[3] = {lead, compact_json, "\n"};
  iovec vectors[3];
  for (int i = 0; i < 3; ++i) vectors[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  // Until this append has gone out whole, the file may end inside a line.
  check_line_end_ = true;
  ssize_t n;
  do {
    n = ::writev(fd_, vectors, 3);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return unexpected(IoError::from_errno("write", path_, errno));
  auto written = static_cast<std::size_t>(n);
  for (const std::string_view part : parts) {
    const std::size_t done = std::min(written, part.size());
    written -= done;
    if (done == part.size()) continue;
    if (int err = write_fully(fd_, part.substr(done)))
      return unexpected(IoError::from_errno("write", path_, err));
  }
  check_line_end_ = false;
  return {};
}

Result<void, IoError> append_jsonl_line(const std::filesystem::path& path, std::string_view compact_json) {
  auto file = TAVRIN_TRY_VALUE(JsonlFile::open(path));
  return file.append_line(compact_json);
}

}  // namespace tavrin::core::storage
