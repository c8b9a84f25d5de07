#include "engine/sessions/session_rows.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/sessions/row_images.hpp"

namespace tavrin::engine::sessions {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::session_lifecycle";
}

void append_session_warning(SessionWriter& writer, Dispatcher& dispatcher, const core::Uuid& session_id,
                            const std::string& text) {
  auto appended = writer.append(
      core::SessionRow::make(core::RowType::System, core::SystemContent{text, core::SystemLevel::Warning}));
  if (!appended) {
    log::warn(kTarget, "Failed to write session warning to session log: {}", appended.error().display());
    return;
  }
  (void)dispatcher.dispatch(
      EngineEvent(SessionEvent{SessionEventKind::Message, session_id, appended->row.to_value()}));
}

Result<PersistedUserRow, SessionServiceError> persist_user_message(SessionWriter& writer,
                                                                   UserMessage message) {
  core::SessionRow row = core::SessionRow::make(
      core::RowType::User,
      core::UserContent{std::move(message.text), std::move(message.attachments), std::move(message.context)});
  row.metadata = std::move(message.metadata);
  if (message.row_id) row.id = std::move(*message.row_id);

  const auto lock = writer.session_lock();
  core::LockGuard held = lock->lock();
  const std::uint64_t sequence = writer.draw_sequence();
  auto& content = std::get<core::UserContent>(row.content);
  if (content.attachments)
    content.attachments = store_attachment_images(*content.attachments, writer.log_path(), sequence);
  row.sequence = sequence;
  auto line = writer.write_row(row);
  if (!line)
    return unexpected(SessionServiceError::internal("Failed to persist user message to session log: " +
                                                    line.error().display()));
  writer.feed_outline(*line);
  held.unlock();
  core::JsonValue value(row.to_value());
  return PersistedUserRow{std::move(row), std::move(value)};
}

core::HarnessConversationState record_started_conversation(
    core::HarnessConversationState state, const std::optional<std::string>& conversation_id) {
  if (conversation_id && !conversation_id->empty()) state.conversation_id = *conversation_id;
  return state;
}

}  // namespace tavrin::engine::sessions
