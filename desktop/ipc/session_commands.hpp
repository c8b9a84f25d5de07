#pragma once

// The session command family of the front end (camelCase arguments): the
// disconnect and the setting changes of one session, addressed by its work
// item id, and the modes of its live agent. Each command reaches the engine's
// session operations through the desktop state; a session error becomes the
// command error of the same kind.

#include <cstdint>
#include <optional>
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

/// `disconnect_session` (`workItemId`): stops the agent of the session and of
/// its delegated descendants, deepest first, and marks them stopped; null.
/// A session with a lifecycle operation in flight: invalid_state "Session is
/// already starting"; an unknown work item: not_found `work_item`.
Result<nlohmann::json, CommandError> disconnect_session_command(AppState& state,
                                                                const std::string& work_item_id);

/// `set_reasoning_effort` (`workItemId`, `reasoningEffort`): stores the
/// effort for the session's next start, stopping its live agent; the reply is
/// null. Only an unparsable id fails.
Result<nlohmann::json, CommandError> set_reasoning_effort(AppState& state, const std::string& work_item_id,
                                                          const std::string& reasoning_effort);

/// `set_model` (`workItemId`, `model`: none for the harness's default); null.
Result<nlohmann::json, CommandError> set_model(AppState& state, const std::string& work_item_id,
                                               const std::optional<std::string>& model);

/// `set_collaboration_mode` (`workItemId`, `mode`); null.
Result<nlohmann::json, CommandError> set_collaboration_mode(AppState& state, const std::string& work_item_id,
                                                            const std::string& mode);

/// `set_permission_mode` (`workItemId`, `mode`); null.
Result<nlohmann::json, CommandError> set_permission_mode(AppState& state, const std::string& work_item_id,
                                                         const std::string& mode);

/// `set_max_thinking_tokens` (`workItemId`, `maxThinkingTokens`: none turns
/// thinking off): hands the budget to the live agent, records whether
/// thinking is on and publishes the session's settings; null. No live agent:
/// invalid_state "No active process for this session"; the agent refusing:
/// agent_error "control_request_failed". The budget is not stored.
Result<nlohmann::json, CommandError> set_max_thinking_tokens(
    AppState& state, const std::string& work_item_id, std::optional<std::uint32_t> max_thinking_tokens);

/// `get_available_modes` (`workItemId`): the modes the live agent reported,
/// else its permission modes as `{"id": m, "name": m, "description": null}`;
/// `[]` without a live agent.
Result<nlohmann::ordered_json, CommandError> get_available_modes(AppState& state,
                                                                 const std::string& work_item_id);

/// `discover_slash_commands` (`workItemId`): the slash commands of the
/// session's working directory as `[{"name", "description"}]`. An id that is
/// no UUID: validation_error "work_item_id" "Invalid UUID: {}"; a work item
/// that does not load: not_found `work_item` with id "{id}: {error}".
Result<nlohmann::ordered_json, CommandError> discover_slash_commands(AppState& state,
                                                                     const std::string& work_item_id);

/// `discover_slash_commands_for_dir` (`workingDir`): the same for any
/// directory; a blank one is validation_error "working_dir" "working_dir
/// cannot be empty".
Result<nlohmann::ordered_json, CommandError> discover_slash_commands_for_dir(const std::string& working_dir);

}  // namespace tavrin::desktop::ipc
