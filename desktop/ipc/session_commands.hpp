#pragma once

// The session command family of the front end (camelCase arguments): start
// and send, steer, interrupt and stop, the permission answer and setting
// changes of one session, addressed by its work item id. Each command reads
// its arguments (a missing or ill-typed one is refused naming the command
// and the key), runs the engine's session operation through the desktop
// state and turns a session error into the IPC error object.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/uuid.hpp"
#include "desktop/app_state.hpp"
#include "desktop/ipc/command_error.hpp"

namespace tavrin::desktop::ipc {

/// The `workItemId` argument as a UUID; a validation error on "work_item_id"
/// with "Invalid UUID format" otherwise.
Result<core::Uuid, CommandError> parse_work_item_id(const std::string& work_item_id);

/// The front end's attachment list: an array of objects with `path` and
/// `name` (required), `offset`, `type`, `imageData`, `mediaType`, `uploadId`;
/// unknown keys are skipped, null leaves a key absent. The reader's text on
/// a malformed element.
Result<std::vector<core::AttachmentInput>, std::string> deserialize_attachment_inputs(
    const nlohmann::json& value);

/// `sender_type` "user" with the signed-in user's id and name (the e-mail
/// address when the profile has no name), or the machine's host name when
/// nobody is signed in; none when neither is known.
std::optional<core::JsonMap> build_sender_metadata(const AppState& state);

/// `start_session` (`workItemId`, `prompt`, `attachments`, `context`,
/// `permissionMode`, `collaborationMode`, `reasoningEffort`, `model`,
/// `harnessAccountId`): starts the session's agent; null on success.
Result<nlohmann::json, CommandError> start_session(AppState& state, const nlohmann::json& args);

/// `send_message` (`workItemId`, `text`, `attachments`, `context`,
/// `permissionMode`, `collaborationMode`, `reasoningEffort`): a new turn of
/// the live agent, or a new launch; null on success.
Result<nlohmann::json, CommandError> send_message(AppState& state, const nlohmann::json& args);

/// `steer_session` (`workItemId`, `text`, `attachments`, `context`): adds
/// text to the running turn; refusals are `agent_error` with agent "unknown"
/// and code "steer_not_active", "steer_unsupported" or "steer_failed".
Result<nlohmann::json, CommandError> steer_session(AppState& state, const nlohmann::json& args);

/// `interrupt_session` (`workItemId`): the running turn stops, the process stays.
Result<nlohmann::json, CommandError> interrupt_session(AppState& state, const nlohmann::json& args);

/// `stop_session` (`workItemId`): the session's process (and its delegated
/// sessions') ends, as a disconnect.
Result<nlohmann::json, CommandError> stop_session(AppState& state, const nlohmann::json& args);

/// `respond_permission` (`workItemId`, `permissionId`, `action` one of
/// "approve", "deny", "always_allow", `resolvedById`, `resolvedByName`):
/// answers the named pending permission of that session only.
Result<nlohmann::json, CommandError> respond_permission(AppState& state, const nlohmann::json& args);

/// `resume_session` (`workItemId`, `prompt`, `permissionMode`,
/// `collaborationMode`, `reasoningEffort`): starts the session's agent on its
/// previous conversation, then sends the prompt when one is given; null on
/// success.
Result<nlohmann::json, CommandError> resume_session(AppState& state, const nlohmann::json& args);

/// `resume_paused_session` (`workItemId`): continues a paused session's live
/// agent (SIGCONT to its whole process group); the session is running again,
/// or ready when its turn completed while it was paused. Null on success.
Result<nlohmann::json, CommandError> resume_paused_session(AppState& state, const nlohmann::json& args);

/// `set_reasoning_effort` (`workItemId`, `reasoningEffort`): stores the
/// effort for the session's next start, stopping its live agent; the reply is
/// null. Only an unparsable id fails.
Result<nlohmann::json, CommandError> set_reasoning_effort(AppState& state, const std::string& work_item_id,
                                                          const std::string& reasoning_effort);

}  // namespace tavrin::desktop::ipc
