#pragma once

// How one typed line of Claude Code's output becomes session-log rows:
// conversation content (assistant text and tool calls, tool results,
// thinking, errors), the system notices, the end of a turn, and the warnings
// of rate-limit events. The conversion never fails and keeps no state; the
// line parser filters its rows and wraps them as events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_event.hpp"
#include "adapters/claude/raw_message.hpp"
#include "core/session_row.hpp"

namespace tavrin::adapters::claude {

/// The rows of one line, in order; possibly none.
std::vector<core::SessionRow> convert_message(ClaudeRawMessage message);

/// The text of a content value: a non-empty string itself, or the "text"
/// members of the `text` blocks of an object's "content" array joined by
/// line feeds; none otherwise.
std::optional<std::string> claude_content_text(const nlohmann::json& value);

/// One `tool_use` block of a content array.
struct ClaudeToolCall {
  std::string id;
  std::string name;
  core::JsonMap input;
  friend bool operator==(const ClaudeToolCall&, const ClaudeToolCall&) = default;
};

/// The `tool_use` blocks of an array, in order: id (empty when not a
/// string), name ("unknown" when not a string), input (empty unless an object).
std::vector<ClaudeToolCall> claude_tool_use_blocks(const nlohmann::json& array);

/// A system row (level info) that the transcript does not show: metadata
/// {"transcript_hidden": true, `kind`: `details`}.
core::SessionRow hidden_system_row(std::string text, std::string_view kind, const nlohmann::json& details);

/// The window a "rate_limit_event" line reports, for the usage view; none
/// when the line carries no "rate_limit_info" or no "rateLimitType" (each
/// logged at debug level) or for "seven_day_overage_included".
std::optional<AdapterEvent::RateLimitsUpdated> claude_rate_limit_update(const nlohmann::json& line,
                                                                        std::uint64_t observed_at_ms);

/// A moment in the local time zone as "Mon, Jan 5 at 3:07 PM"; "soon" when
/// it lies outside the calendar the date library represents.
std::string format_reset_time(std::int64_t seconds_since_epoch);

}  // namespace tavrin::adapters::claude
