#pragma once

// The pieces of turn completion that stand on their own: reading a failure
// out of the agent's completion record, and the work item's mark of a turn
// that completed while the session was paused.

#include <optional>
#include <string>

#include "core/json_value.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::sessions::reader {

/// Longest failure message kept, in bytes ("..." is appended to a cut one).
inline constexpr std::size_t kTurnFailureMessageBytes = 2048;

/// The failure a completion record reports: a string `turn_status` decides
/// alone ("failed": the trimmed `turn_error`, else "turn failed"); otherwise
/// `is_error` true gives the trimmed `result`, else `subtype`, else "turn
/// failed". None for a record without failure (or no object at all).
std::optional<std::string> turn_failure_message(const std::optional<core::JsonValue>& record);

/// Sets (`on`) or removes the agent-session metadata key
/// "tavrin_turn_completed_while_paused" of an interactive or assistant work item.
void set_turn_completed_while_paused(core::WorkItemFull& item, bool on);

}  // namespace tavrin::engine::sessions::reader
