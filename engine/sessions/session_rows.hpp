#pragma once

// The rows a launch and the session operations write themselves: warning rows
// that tell the user, inside the conversation, why a session runs differently
// from its configuration, and the user row of a message delivered as a turn.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "engine/sessions/session_service_error.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::engine {
class Dispatcher;
}

namespace tavrin::engine::sessions {

/// Appends a `system` row of level `warning` with `text` and publishes it as
/// the session's new row. Never fails: a failed append is logged and nothing
/// is published.
void append_session_warning(SessionWriter& writer, Dispatcher& dispatcher, const core::Uuid& session_id,
                            const std::string& text);

/// A user message as the first turn of a launch carries it.
struct UserMessage {
  std::string text;
  std::optional<std::vector<core::AttachmentInput>> attachments;
  std::optional<std::vector<core::ContextItem>> context;
  std::optional<core::JsonMap> metadata;
  /// The row's id when the caller already handed it out; else a fresh one.
  std::optional<std::string> row_id;
};

/// A persisted user row and its JSON value, for publishing.
struct PersistedUserRow {
  core::SessionRow row;
  core::JsonValue value;
};

/// Writes the `user` row of `message` holding the session's write lock from
/// before its number is drawn until its line is written, so its stored
/// images and the row carry the same number. Fails with the internal error
/// "Failed to persist user message to session log: {}".
Result<PersistedUserRow, SessionServiceError> persist_user_message(SessionWriter& writer,
                                                                   UserMessage message);

/// The resume information after a conversation start: a reported id that is
/// not empty becomes the saved conversation id; otherwise nothing changes.
core::HarnessConversationState record_started_conversation(core::HarnessConversationState state,
                                                           const std::optional<std::string>& conversation_id);

}  // namespace tavrin::engine::sessions
