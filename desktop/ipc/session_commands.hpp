#pragma once

// The session command family of the front end (camelCase arguments): setting
// changes of one session, addressed by its work item id. Each command reaches
// the engine's session operations through the desktop state.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "desktop/app_state.hpp"
#include "desktop/ipc/command_error.hpp"

namespace tavrin::desktop::ipc {

/// The `workItemId` argument as a UUID; a validation error on "work_item_id"
/// with "Invalid UUID format" otherwise.
Result<core::Uuid, CommandError> parse_work_item_id(const std::string& work_item_id);

/// `set_reasoning_effort` (`workItemId`, `reasoningEffort`): stores the
/// effort for the session's next start, stopping its live agent; the reply is
/// null. Only an unparsable id fails.
Result<nlohmann::json, CommandError> set_reasoning_effort(AppState& state, const std::string& work_item_id,
                                                          const std::string& reasoning_effort);

}  // namespace tavrin::desktop::ipc
