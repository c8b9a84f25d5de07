#pragma once

// The records the Codex line parser builds from turns and items: the
// session-title tool call, the title sanitiser, whether a row lies outside
// the running turn, the metadata stamps that tie rows to their Codex thread
// and turn, a root turn's completion record, and a sub-agent turn's row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_event.hpp"
#include "adapters/codex/codex_records.hpp"
#include "adapters/codex/codex_state.hpp"

namespace tavrin::adapters::codex {

/// What a line says about the call of the system's session-title tool.
struct TitleToolEvent {
  struct NotTitleTool {};
  struct Started {
    std::optional<std::string> thread_id;
  };
  struct Completed {
    std::optional<std::string> thread_id;
    std::optional<std::string> title;
    bool succeeded = false;
  };
  std::variant<NotTitleTool, Started, Completed> value;
};

/// Recognises the start or completion of `tv_set_session_title` of the
/// "tavrin_internal" MCP server, in the app-server or the event-stream form.
TitleToolEvent read_title_tool_item(std::string_view line);
/// The same for a line already parsed into `value`.
TitleToolEvent read_title_tool_value(const nlohmann::json& value);

/// Longest title kept, in characters.
inline constexpr std::size_t kSessionTitleChars = 60;

/// White space collapsed to single spaces; none when empty or holding a
/// control character; a title of 60 characters or more is cut at its last
/// space within the first 60 (or after 59 characters) and ends in "…".
std::optional<std::string> sanitize_session_title(std::string_view title);

/// True when a row of `turn_id` belongs to no current turn: another turn than
/// the active one, a finished turn, or any turn of a resumed conversation
/// while none is active.
bool is_out_of_turn(const CodexState& state, const std::optional<std::string>& turn_id);

/// Adds "codex_thread_id", "codex_turn_id" (when non-empty) and
/// "codex_out_of_turn" true (when set); leaves the row alone when none applies.
void stamp_codex_turn(core::SessionRow& row, const std::optional<std::string>& thread_id,
                      const std::optional<std::string>& turn_id, bool out_of_turn);

/// Adds "codex_child_thread_id" and, when non-empty, "codex_turn_id".
void stamp_codex_child_thread(core::SessionRow& row, const std::string& child_thread_id,
                              const std::optional<std::string>& turn_id);

/// The completion record of a root-thread turn: status, error, times and,
/// when the turn's usage was seen, its cumulative and per-turn counts and the
/// normalized usage. Consumes the turn's usage entry. None without any key.
std::optional<nlohmann::json> build_turn_completion_record(CodexState& state,
                                                           const std::optional<std::string>& thread_id,
                                                           const CodexTurnRecord& turn);

/// The hidden "Codex subagent lifecycle" row of a child thread's turn.
core::SessionRow build_subagent_lifecycle_row(const std::string& child_thread_id,
                                              const std::optional<std::string>& turn_id,
                                              const std::optional<std::string>& status,
                                              std::optional<std::uint64_t> started_at,
                                              std::optional<std::uint64_t> completed_at,
                                              std::optional<std::uint64_t> duration_ms);

/// The MCP server statuses in ascending order of their names.
std::vector<McpServerStatus> mcp_status_list(const std::map<std::string, std::string>& statuses);

}  // namespace tavrin::adapters::codex
