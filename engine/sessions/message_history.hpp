#pragma once

// The conversation rows of a session log as the session view reads them:
// pages going backwards from a byte offset, and the rows on chosen line
// ranges. Lines that are not conversation rows (the header, foreign or torn
// lines) are dropped; long texts can be capped on the way out. Never writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "core/storage/line_index.hpp"

namespace tavrin::engine::sessions {

/// The most log lines one ranges read selects over all its ranges.
inline constexpr std::uint64_t MAX_RANGE_LINES = 5000;

/// How rows are shaped on the way out.
enum class RowProjection {
  None,          ///< as stored
  Preview,       ///< long texts capped in place by the preview profile
  Presentation,  ///< each row replaced by its compact summary
};

/// "presentation" and "preview" exactly (letter case counts); anything else,
/// or nothing, is no projection.
RowProjection projection_from_text(const std::optional<std::string_view>& text);

/// A conversation row: a JSON object without `schema_version` that has `id`,
/// `timestamp` and `content`.
bool is_message_row(const nlohmann::json& value);

/// One page of rows, oldest first, and the offset to pass for the next older
/// page (none when the page reaches the start of the log or read nothing).
struct MessagesPage {
  std::vector<nlohmann::json> messages;
  std::optional<std::uint64_t> next_cursor;
};

/// The rows of the page of complete lines ending at `before_offset` (the end
/// of the file when absent or past it): at most `limit` lines, fewer when the
/// page's bytes reach 64 KiB (a longer line is a page of its own). Dropped
/// lines count toward `limit`. Errors: the log cannot be opened or read.
Result<MessagesPage, core::IoError> read_messages_page(const std::filesystem::path& log,
                                                       std::optional<std::uint64_t> before_offset,
                                                       std::size_t limit, RowProjection projection);

/// The line runs that inclusive (first, last) pairs select: pairs with first
/// 0 or first above last are dropped; the rest are charged against a budget
/// of `MAX_RANGE_LINES` lines from the highest last line down, a pair that
/// does not fit keeping its last lines. Overlaps are charged in full but
/// merged in the result, which is sorted and disjoint.
std::vector<core::storage::LineRun> select_range_lines(
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);

/// The rows on the lines of `runs` (as `select_range_lines` gives), in line
/// order: each line trimmed, blank or unparsable lines skipped, and only
/// conversation rows kept; `preview` caps them. Through `indexes` when given
/// (the same answer, without reading the log from its start), else read from
/// line 1. Errors: the log cannot be opened or read.
Result<std::vector<nlohmann::json>, core::IoError> read_messages_ranges(
    const std::filesystem::path& log, const std::vector<core::storage::LineRun>& runs, bool preview,
    core::storage::LineIndexCache* indexes = nullptr);

}  // namespace tavrin::engine::sessions
