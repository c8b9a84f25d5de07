#pragma once

// One line of Claude Code's stream-json output in typed form. Every line is a
// JSON object naming its kind in "type"; the reader is lenient about presence
// (no member but "type" is required, null counts as absent) and strict about
// kind (a declared member of the wrong JSON kind makes the whole line
// unreadable). Members a record does not declare are kept in `extra_fields`
// for the conversion to rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/session_row.hpp"

namespace tavrin::adapters::claude {

/// Members of a line that its record does not declare, values unchanged.
using ExtraFields = core::JsonMap;

struct ClaudeSystemMessage {
  std::optional<std::string> subtype;
  std::optional<std::string> session_id;
  std::optional<std::string> message;
  ExtraFields extra_fields;
};

struct ClaudeAssistantMessage {
  std::optional<core::JsonValue> message;
  std::optional<core::JsonValue> content;
  ExtraFields extra_fields;
};

struct ClaudeUserMessage {
  std::optional<core::JsonValue> message;
  std::optional<core::JsonValue> content;
  ExtraFields extra_fields;
};

struct ClaudeThinkingMessage {
  std::optional<std::string> content;
  std::optional<std::string> thinking;
  ExtraFields extra_fields;
};

struct ClaudeToolUseMessage {
  std::optional<std::string> tool_use_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> name;
  std::optional<core::JsonValue> input;
  ExtraFields extra_fields;
};

struct ClaudeToolResultMessage {
  std::optional<std::string> tool_use_id;
  std::optional<std::string> content;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<bool> is_error;
  ExtraFields extra_fields;
};

struct ClaudeErrorMessage {
  std::optional<std::string> error;
  std::optional<std::string> message;
  ExtraFields extra_fields;
};

struct ClaudeResultMessage {
  std::optional<std::string> result;
  std::optional<std::string> session_id;
  std::optional<double> total_cost_usd;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> duration_api_ms;
  std::optional<std::uint64_t> num_turns;
  std::optional<core::JsonValue> usage;
  /// The line's "modelUsage".
  std::optional<core::JsonValue> model_usage;
  ExtraFields extra_fields;
};

/// A streamed delta; members other than "type" and "text" are dropped.
struct ClaudeDelta {
  std::optional<std::string> type;
  std::optional<std::string> text;
};

struct ClaudeContentBlockDelta {
  std::optional<ClaudeDelta> delta;
  ExtraFields extra_fields;
};

/// The kinds carried as the line without its "type" member (an object, or
/// the remaining elements of the array form); nothing in it is examined.
struct ClaudeControlResponse {
  core::JsonValue payload;
};
struct ClaudeRateLimitEvent {
  core::JsonValue payload;
};
struct ClaudeContentBlockStart {
  core::JsonValue payload;
};
struct ClaudeContentBlockStop {
  core::JsonValue payload;
};
struct ClaudeCommandLifecycle {
  core::JsonValue payload;
};

/// The fourteen kinds, in declared order.
struct ClaudeRawMessage {
  std::variant<ClaudeSystemMessage, ClaudeAssistantMessage, ClaudeUserMessage, ClaudeThinkingMessage,
               ClaudeToolUseMessage, ClaudeToolResultMessage, ClaudeErrorMessage, ClaudeResultMessage,
               ClaudeControlResponse, ClaudeRateLimitEvent, ClaudeContentBlockDelta, ClaudeContentBlockStart,
               ClaudeContentBlockStop, ClaudeCommandLifecycle>
      value;

  /// Reads one parsed line. The error is the first one met, in the JSON
  /// reader's texts: "missing field `type`", "unknown variant `x`, expected
  /// one of `system`, ...", "invalid type: integer `5`, expected variant
  /// identifier", "invalid type: string \"3\", expected u64", ...
  static Result<ClaudeRawMessage, std::string> from_json(nlohmann::json value);

  /// The "type" text of the kind held.
  std::string_view kind() const;
};

}  // namespace tavrin::adapters::claude
