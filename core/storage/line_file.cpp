#include "core/storage/line_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tavrin::core::storage {

namespace {

constexpr mode_t kLineFileMode = 0666;

// ---- UTF-8 ----------------------------------------------------------------

// Length of the valid UTF-8 sequence at `p`, or 0 with `*valid_prefix` set to
// how many bytes form the longest valid start of one (the part that becomes a
// single U+FFFD).
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t* valid_prefix) {
  const unsigned char lead = p[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *valid_prefix = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length; ++i) {
    if (p + i >= end) break;
    const unsigned char c = p[i];
    const bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
  }
  if (i == length) return length;
  *valid_prefix = i;
  return 0;
}

// Offset of the first invalid UTF-8 byte, or the size when all is valid.
std::size_t first_invalid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* start = p;
  while (p < end) {
    // Plain ASCII, eight bytes at a time: the bulk of every log.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    std::size_t prefix = 0;
    std::size_t n = utf8_sequence(p, end, &prefix);
    if (n == 0) return static_cast<std::size_t>(p - start);
    p += n;
  }
  return text.size();
}

// Appends `text` to `out` with each invalid sequence replaced by U+FFFD (one
// per maximal invalid subpart).
void append_lossy(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::size_t valid = first_invalid_utf8(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    out.append(reinterpret_cast<const char*>(p), valid);
    p += valid;
    if (p == end) break;
    std::size_t prefix = 0;
    utf8_sequence(p, end, &prefix);
    out.append("\xEF\xBF\xBD");
    p += prefix;
  }
}

// Size of the Unicode white space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view t) {
  if (t.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(t[0]);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (t.size() >= 2 && c0 == 0xC2) {
    const auto c1 = static_cast<unsigned char>(t[1]);
    return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;
  }
  if (t.size() < 3) return 0;
  const auto c1 = static_cast<unsigned char>(t[1]);
  const auto c2 = static_cast<unsigned char>(t[2]);
  switch (c0) {
    case 0xE1:  // U+1680
      return c1 == 0x9A && c2 == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..200A, 2028, 2029, 202F, 205F
      if (c1 == 0x80) return (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) && c2 >= 0x80 ? 3 : 0;
      return c1 == 0x81 && c2 == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Size of the Unicode white space character at the end of `text`, or 0.
std::size_t trailing_space(std::string_view t) {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    if (leading_space(t.substr(t.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view t) {
  while (std::size_t n = leading_space(t)) t.remove_prefix(n);
  while (std::size_t n = trailing_space(t)) t.remove_suffix(n);
  return t;
}

// ---- file access ----------------------------------------------------------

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
  if (first_invalid_utf8(line) != line.size()) {
    scratch.clear();
    append_lossy(line, scratch);
    line = scratch;
  }
  line = trim_unicode(line);
  if (line.empty()) return false;
  return sink.take(line);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string read_complete_lines(std::string_view bytes) {
  // A newline byte is never part of a multi-byte sequence, so cutting the raw
  // bytes after the last newline and decoding equals decoding and cutting.
  const std::size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) return {};
  std::string text;
  text.reserve(last + 1);
  append_lossy(bytes.substr(0, last + 1), text);
  return text;
}

namespace detail {

// Walks back from the end, a chunk at a time, until `limit` lines parse. The
// region walked in each pass is the new chunk plus the first line of the
// previous pass, which was cut by the chunk boundary: all later lines were
// already walked, and their records still stand. A cut first line is parsed
// like any other (it rarely parses); its record is withdrawn when the next
// pass reads it whole.
Result<void, IoError> scan_jsonl_tail(const std::filesystem::path& path, std::size_t limit, LineSink& sink) {
  Fd fd(TAVRIN_TRY_VALUE(open_for_reading(path)));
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
  Fd fd(TAVRIN_TRY_VALUE(open_for_reading(path)));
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
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLineFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(IoError::from_errno("open", path, errno));
  return JsonlFile(fd, path);
}

JsonlFile::JsonlFile(JsonlFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

JsonlFile& JsonlFile::operator=(JsonlFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

JsonlFile::~JsonlFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void, IoError> JsonlFile::append_line(std::string_view compact_json) {
  if (int err = write_all(fd_, compact_json)) return unexpected(IoError::from_errno("write", path_, err));
  if (int err = write_all(fd_, "\n")) return unexpected(IoError::from_errno("write", path_, err));
  return {};
}

Result<void, IoError> append_jsonl_line(const std::filesystem::path& path, std::string_view compact_json) {
  auto file = TAVRIN_TRY_VALUE(JsonlFile::open(path));
  return file.append_line(compact_json);
}

}  // namespace tavrin::core::storage
