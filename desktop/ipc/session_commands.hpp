#pragma once

// The session command family of the front end (camelCase arguments): start
// and send, steer, interrupt, stop and disconnect, the permission answer and
// the setting changes of one session, addressed by its work item id, and the
// modes of its live agent. Each command reads its arguments (a missing or
// ill-typed one is refused naming the command and the key), runs the engine's
// session operation through the desktop state and turns a session error into
// the IPC error object of the same kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

/// The composer's chips of a prompt, the `context` argument of `command`: none
/// when the key is missing or null, else an array of objects, one
/// `ContextItem` each in order (an empty array is an empty list). Unknown keys
/// go to the item's extra fields; a missing `kind` is empty. A wrong type
/// anywhere (a null `kind`, a negative or fractional `offset`, an
/// `attachment_index` beyond 32 bits) refuses the command naming `context`.
Result<std::optional<std::vector<core::ContextItem>>, CommandError> read_context_arg(
    std::string_view command, const nlohmann::json& args);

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
/// `respond_question` (`workItemId`, `questionId`, `answer`, `resolvedById`,
/// `resolvedByName`): answers the named pending question of that session
/// with the text as given; null.
Result<nlohmann::json, CommandError> respond_question(AppState& state, const nlohmann::json& args);
/// `disconnect_session` (`workItemId`): stops the agent of the session and of
/// its delegated descendants, deepest first, and marks them stopped; null.
/// A session with a lifecycle operation in flight: invalid_state "Session is
/// already starting"; an unknown work item: not_found `work_item`.
Result<nlohmann::json, CommandError> disconnect_session_command(AppState& state,
                                                                const std::string& work_item_id);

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

/// `session_upload_attachment` (`hostId`, `sessionId`, `uploadId`,
/// `filename`, `kind`, `mediaType`, `totalSize`, `chunkIndex`, `chunkCount`,
/// `data` in base64): stores one chunk of a chunked upload on the session's
/// host. The upload handler's reply as it stands; its error text (which
/// begins with a snake_case code) as an `internal` error.
Result<nlohmann::json, CommandError> session_upload_attachment(AppState& state, const nlohmann::json& args);

/// `session_upload_cancel` (`hostId`, `uploadId`): abandons an upload and
/// deletes what it staged.
Result<nlohmann::json, CommandError> session_upload_cancel(AppState& state, const nlohmann::json& args);

/// `get_session_tasks` (`workItemId`): the agent's task list replayed from
/// the session log, `{tasks: [{id, subject, activeForm, status, order}],
/// asOfSequence}`; no log yet gives no tasks and 0. An automated work item
/// is `not_found` "session"; an unreadable log `internal` "get_session_tasks: {}".
Result<nlohmann::json, CommandError> get_session_tasks(AppState& state, const nlohmann::json& args);

/// `get_event_field` (`workItemId`, `sequence`, `field`, `offset`): one chunk
/// of a long text field of one row of the session's log, `{sequence, field,
/// offset, bytesReturned, totalBytes, data, hasMore, truncatedAtServer}`. A
/// work item without a log is `not_found` "session" with its id; a refused
/// read `internal` "get_event_field: {code}".
Result<nlohmann::json, CommandError> get_event_field(AppState& state, const nlohmann::json& args);

}  // namespace tavrin::desktop::ipc
