#pragma once

// Append-only line files: one JSON value per line, each ended by "\n".
//
// Writers only ever append whole lines, so a reader may meet a last line whose
// newline is not written yet; every reader here treats it as absent. Reads go
// backwards from the end in chunks, so reading the newest records costs the
// same in a small log as in a huge one. Nothing here holds locks or keeps state
// between calls.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::core::storage {

/// Size of the chunks the readers take from the end of a file.
inline constexpr std::size_t kLineFileChunk = 65536;
/// A page stops at the first line that takes the bytes consumed from its end
/// position above this many (that line is still included).
inline constexpr std::uint64_t kPageByteBudget = 65535;

/// One page of a line file, newest lines first read, returned in file order.
template <class T>
struct JsonlPage {
  std::vector<T> rows;  ///< the page's records, oldest first
  /// Offset of the first byte of the page's oldest line when the page stopped
  /// before the start of the file; pass it as `before` for the next older page.
  std::optional<std::uint64_t> next_before;
};

/// The text of `bytes` up to and including its last newline, invalid UTF-8
/// replaced by U+FFFD. Empty when there is no newline. Never fails.
std::string read_complete_lines(std::string_view bytes);

namespace detail {

// The readers' file walk is not generic; only the parse is. It hands lines to
// a sink, which parses them into the caller's type.
class LineSink {
 public:
  /// Parses and keeps one line; false when the line is skipped.
  virtual bool take(std::string_view line) = 0;
  /// Forgets the most recently kept record.
  virtual void drop_newest() = 0;

 protected:
  ~LineSink() = default;
};

Result<void, IoError> scan_jsonl_tail(const std::filesystem::path& path, std::size_t limit, LineSink& sink);
Result<std::optional<std::uint64_t>, IoError> scan_jsonl_page(const std::filesystem::path& path,
                                                              std::optional<std::uint64_t> before,
                                                              std::size_t limit, LineSink& sink);

template <class T, class Parse>
class CollectingSink final : public LineSink {
 public:
  explicit CollectingSink(Parse& parse) : parse_(parse) {}
  bool take(std::string_view line) override {
    std::optional<T> record = parse_(line);
    if (!record) return false;
    rows_.push_back(std::move(*record));
    return true;
  }
  void drop_newest() override { rows_.pop_back(); }
  /// The kept records in file order (they arrive newest first).
  std::vector<T> into_rows() && {
    std::reverse(rows_.begin(), rows_.end());
    return std::move(rows_);
  }

 private:
  Parse& parse_;
  std::vector<T> rows_;
};

}  // namespace detail

/// A line parser: the record, or nullopt to skip the line.
template <class Parse, class T>
concept LineParser = std::is_invocable_r_v<std::optional<T>, Parse&, std::string_view>;

/// The last `limit` records of the file that parse, in file order. Only the
/// bytes present when the call starts are read; an incomplete last line is
/// ignored. Each line is decoded as UTF-8 (invalid bytes become U+FFFD),
/// stripped of "\r", trimmed of Unicode white space and handed to `parse`;
/// empty and unparsed lines are skipped and do not count. Errors: the file is
/// missing or unreadable, or it shrank during the read (kind UnexpectedEof).
template <class T, class Parse>
requires LineParser<Parse, T> Result<std::vector<T>, IoError> read_jsonl_tail(
    const std::filesystem::path& path, std::size_t limit, Parse&& parse) {
  detail::CollectingSink<T, std::remove_reference_t<Parse>> sink(parse);
  TAVRIN_TRY(detail::scan_jsonl_tail(path, limit, sink));
  return std::move(sink).into_rows();
}

/// One page of the newest complete lines ending at or before `before` (the end
/// of the file when absent or past it). A page holds at most `limit` lines and
/// stops at the first line that brings the bytes consumed above
/// `kPageByteBudget`. Each line's raw bytes go to `parse`; a line it rejects
/// is skipped but still counts toward `limit`. Errors as `read_jsonl_tail`.
template <class T, class Parse>
requires LineParser<Parse, T> Result<JsonlPage<T>, IoError> read_jsonl_page(
    const std::filesystem::path& path, std::optional<std::uint64_t> before, std::size_t limit,
    Parse&& parse) {
  detail::CollectingSink<T, std::remove_reference_t<Parse>> sink(parse);
  auto next_before = TAVRIN_TRY_VALUE(detail::scan_jsonl_page(path, before, limit, sink));
  return JsonlPage<T>{std::move(sink).into_rows(), next_before};
}

/// Parses one line as a JSON value: nullopt for empty text, invalid JSON or
/// invalid UTF-8 inside a string. White space around the value is accepted.
std::optional<nlohmann::json> parse_json_line(std::string_view line);

/// `read_jsonl_tail` of generic JSON values.
Result<std::vector<nlohmann::json>, IoError> read_jsonl_tail(const std::filesystem::path& path,
                                                             std::size_t limit);

/// `read_jsonl_page` of generic JSON values.
Result<JsonlPage<nlohmann::json>, IoError> read_jsonl_page(const std::filesystem::path& path,
                                                           std::optional<std::uint64_t> before,
                                                           std::size_t limit);

/// A line file open for appending, as a writer that adds many lines keeps it.
class JsonlFile {
 public:
  /// Opens `path` for appending, creating it (0666 before the umask) when
  /// missing; never truncates. The parent folder must exist.
  static Result<JsonlFile, IoError> open(const std::filesystem::path& path);

  JsonlFile(JsonlFile&& other) noexcept;
  JsonlFile& operator=(JsonlFile&& other) noexcept;
  JsonlFile(const JsonlFile&) = delete;
  JsonlFile& operator=(const JsonlFile&) = delete;
  ~JsonlFile();

  /// Appends `compact_json` and then "\n" in one unbuffered write, so appends
  /// from other processes never land inside the line. A reader still treats a
  /// line without its newline (a short write on a full disk) as absent.
  ///
  /// The first append, and the first after a failed one, looks at the file's
  /// last byte: when the file ends inside a torn line (a writer that died or
  /// ran out of disk mid-line), that line is ended first, in the same write,
  /// so the new line starts a line of its own instead of being glued to the
  /// fragment; readers then skip the fragment as a line that does not parse.
  /// Each append holds an exclusive `flock` on the file while it writes, so
  /// that check never mistakes another writer's line in progress for a torn
  /// one.
  Result<void, IoError> append_line(std::string_view compact_json);

  const std::filesystem::path& path() const { return path_; }

 private:
  JsonlFile(int fd, std::filesystem::path path, bool readable)
      : fd_(fd), path_(std::move(path)), readable_(readable) {}

  /// Whether the file's last byte is something other than a newline.
  Result<bool, IoError> ends_inside_a_line() const;

  int fd_ = -1;
  std::filesystem::path path_;
  bool readable_ = false;       // opened read-write, so the last byte can be read
  bool check_line_end_ = true;  // the file's last byte has not been checked since open or a failure
};

/// Opens `path` for appending, appends one line as `JsonlFile::append_line`
/// does, and closes it.
Result<void, IoError> append_jsonl_line(const std::filesystem::path& path, std::string_view compact_json);

}  // namespace tavrin::core::storage
