#pragma once

// The session view's reads of a work item's conversation straight from its
// session log: pages going backwards by byte offset, and the rows on chosen
// line ranges (the lines an outline names). Both only read; a work item
// without a log yet gives an empty answer, not an error.

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "desktop/app_state.hpp"
#include "desktop/ipc/command_error.hpp"

namespace tavrin::desktop::ipc {

/// `get_messages` (`workItemId`, `beforeOffset` optional, `limit`,
/// `projection` optional): `{messages, next_cursor}`, the conversation rows of
/// the page of at most `limit` complete lines ending before `beforeOffset`,
/// oldest first; `next_cursor` is the offset for the next older page, null
/// at the start of the log. `projection` "preview" caps long texts,
/// "presentation" gives each row's summary. A log that cannot be read:
/// `io_error`.
Result<nlohmann::json, CommandError> get_messages(AppState& state, const nlohmann::json& args);

/// `get_messages_ranges` (`workItemId`, `ranges` as `[[first, last], ...]`
/// of 1-based inclusive line numbers, `projection` optional):
/// `{messages, contextGeneration}`, the conversation rows on the selected
/// lines in line order, at most 5,000 lines selected (the newest win). Only
/// `projection` "preview" has an effect.
Result<nlohmann::json, CommandError> get_messages_ranges(AppState& state, const nlohmann::json& args);

}  // namespace tavrin::desktop::ipc
