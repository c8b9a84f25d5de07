#pragma once

// Readers of the Codex values inside app-server messages and event-stream
// lines (turns, items, usage, rate limits, errors, tool calls), and builders
// of the session rows made from them. None of them fails: a missing or
// mistyped member gives an absent value or the stated default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_event.hpp"
#include "adapters/codex/codex_state.hpp"
#include "core/session_row.hpp"

namespace tavrin::adapters::codex {

/// A Codex turn as "turn/completed" reports it.
struct CodexTurnRecord {
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::string> error_message;
  std::optional<std::string> error_code;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> completed_at;
  std::optional<std::uint64_t> duration_ms;
  friend bool operator==(const CodexTurnRecord&, const CodexTurnRecord&) = default;
};

/// The `turn` member of "turn/completed".
CodexTurnRecord read_codex_turn_record(const nlohmann::json& turn);

/// A finished plan item: its id and text.
struct CodexPlanItem {
  std::string item_id;
  std::string text;
};

/// What an item notification yields: nothing, a row, or a finished plan.
using CodexItemOutcome = std::variant<std::monostate, core::SessionRow, CodexPlanItem>;

/// The `params` of "item/started" (`completed` false) or "item/completed".
CodexItemOutcome read_codex_item(const nlohmann::json& params, bool completed);

/// An error text with the code a wrapped provider error carried.
struct UnwrappedError {
  std::string message;
  std::optional<std::string> code;
  friend bool operator==(const UnwrappedError&, const UnwrappedError&) = default;
};

/// A text holding a JSON document {"error": {"message", "type"}, "status"}
/// gives the inner message and the code "<status> <type>" (either alone when
/// only one is there); any other text comes back unchanged without a code.
UnwrappedError unwrap_codex_error_text(std::string_view text);

/// The hidden system row "Codex plan updated ({} steps)" with the plan under
/// "codex_plan" (each step with a stable id), its explanation, thread and turn.
core::SessionRow build_codex_plan_snapshot_row(const nlohmann::json& plan,
                                               const std::optional<std::string>& explanation,
                                               const std::optional<std::string>& thread_id,
                                               const std::optional<std::string>& turn_id);

/// The account's windows of a rate-limit report; none when it names another
/// limit than "codex" or is no object.
std::optional<RateLimitSnapshot> read_codex_rate_limits(const nlohmann::json& value);

/// A token-usage record (from an object or a positional array); none when it
/// does not read as one.
std::optional<CodexTokenUsage> read_codex_token_usage(const nlohmann::json& value);

/// A system row (level info) kept only for bookkeeping: metadata
/// "transcript_hidden" true, "codex_row_kind" and the entries of `extra`.
core::SessionRow build_codex_hidden_row(std::string text, std::string_view kind, const nlohmann::json& extra);

/// The title a session-title tool call carries in a value (searched inside
/// JSON texts, arrays, and the structured content of results).
std::optional<std::string> find_codex_title(const nlohmann::json& value);
/// The title in a call's `arguments` or `input` value (a JSON text or an object's `title`).
std::optional<std::string> find_codex_title_argument(const nlohmann::json& value);

/// True when a result or output object says `isError` (or `is_error`) true.
bool codex_result_reports_error(const nlohmann::json* result, const nlohmann::json* output);

/// A child thread's status as "subagent_status" writes it ("failed",
/// "running", "succeeded", "interrupted", or unchanged).
std::string normalize_codex_subagent_status(std::string_view status);

/// One plan step: its text and status.
struct CodexPlanStep {
  std::string step;
  std::string status;
};

/// The steps of a "todo_list" item's `items`: each entry's text, "completed" or "pending".
std::vector<CodexPlanStep> read_codex_task_list(const nlohmann::json& items);

/// The input object of an MCP tool call (`arguments` or `input`); an empty object otherwise.
nlohmann::json read_codex_tool_input(const nlohmann::json& item);

/// The readable text of a tool's `output` or `result` value.
std::optional<std::string> read_codex_tool_output(const nlohmann::json* value);

/// The error text of an item's `error` member (JSON text for non-strings).
std::optional<std::string> read_codex_item_error(const nlohmann::json& item);

/// The error of a finished command; none when it succeeded.
std::optional<std::string> describe_codex_command_failure(bool success, std::string_view status,
                                                          std::optional<std::int64_t> exit_code,
                                                          const std::optional<std::string>& error,
                                                          const std::optional<std::string>& output);

/// The counters of a usage object, under snake_case or camelCase names.
CodexUsageCounters read_codex_usage_counters(const nlohmann::json& usage);

/// The present counts under snake_case keys (input, cached input, output,
/// reasoning output and total).
nlohmann::json codex_usage_json(const CodexUsageCounters& counters);

/// Cumulative, inclusive usage from Codex counters and context figures.
NormalizedUsage normalized_codex_usage(const CodexUsageCounters& counters,
                                       std::optional<std::uint64_t> model_context_window,
                                       std::optional<std::uint64_t> current_context_tokens);

/// The hidden row of a completed collaboration call of the event stream.
core::SessionRow build_codex_collab_row(const std::string& item_id, const std::optional<std::string>& tool,
                                        const std::optional<std::string>& status,
                                        const std::optional<std::string>& sender_thread_id,
                                        const std::vector<std::string>& receiver_thread_ids,
                                        const std::optional<std::string>& prompt,
                                        const nlohmann::json& agents_states);

}  // namespace tavrin::adapters::codex
