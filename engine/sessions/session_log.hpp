#pragma once

// The text of a session log: one row per line in the row's fixed key order,
// the header line that a new log begins with, the row reader every consumer
// follows, and the scan that finds the highest sequence number in a log.
//
// The line of a row is built once per append and handed to every consumer
// (the file and the outline) as the same text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/time.hpp"

namespace tavrin::engine::sessions {

/// The compact JSON text of a row, without newline: `id`, `timestamp`,
/// `type`, `content`, then `sequence`, `metadata` and `streaming` when set.
/// Unset optional content keys are left out. Never fails: invalid UTF-8 in a
/// text becomes U+FFFD.
std::string to_json_line(const core::SessionRow& row);

/// The version written in a header when detection reported none.
inline constexpr std::string_view kUnknownAgentVersion = "0.0.0";

/// The first line of a log that a launch creates for a new session. It is
/// not a row: readers skip it because it has no `id` and no `type`.
struct SessionLogHeader {
  /// Always "1", written as a JSON string.
  std::string schema_version = "1";
  std::string agent;
  std::string agent_version;
  std::string created_at;

  static constexpr std::string_view record_name = "SessionLogHeader";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("agent", self.agent);
    f.field("agent_version", self.agent_version);
    f.field("created_at", self.created_at);
  }
  friend bool operator==(const SessionLogHeader&, const SessionLogHeader&) = default;
};

/// The header of a new log: `agent_version` is "0.0.0" when none is known,
/// `created_at` the time in the rows' RFC 3339 form.
SessionLogHeader make_session_log_header(std::string agent, const std::optional<std::string>& agent_version,
                                         core::SystemTime created_at);

/// The header's compact JSON text, without newline.
std::string to_json_line(const SessionLogHeader& header);

/// Reads a row by the readers' rules: keys are looked up by name, unknown
/// keys are ignored, absent optional keys are unset. None when the value is
/// not a row (the header line, a missing or mistyped key, an unknown type).
std::optional<core::SessionRow> read_session_row(const nlohmann::json& value);

/// `read_session_row` of one line's text; none for text that is not JSON.
std::optional<core::SessionRow> parse_session_row(std::string_view line);

/// The highest `sequence` of a log's text: over the complete lines (bytes
/// after the last newline ignored), each trimmed and read as one JSON value,
/// the largest non-negative integer member `sequence` of a top-level object.
/// Lines that are not JSON and other values count for nothing; 0 when no line
/// has a sequence. Never fails.
std::uint64_t max_sequence_in_text(std::string_view text);

/// `max_sequence_in_text` of the whole file at `path`; the error is the core
/// error's display text ("IO error: ...") when the file cannot be read.
Result<std::uint64_t, std::string> max_sequence_in_log(const std::filesystem::path& path);

}  // namespace tavrin::engine::sessions
