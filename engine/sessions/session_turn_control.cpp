// Acting on a turn in flight without ending the process: steering it with
// more text, and interrupting it. Both reach the live process through its
// turn lock, so they never interleave with a delivery to the same process;
// the registry's lock is held only for the look-ups.

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/computer_use/computer_use_gate.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/sessions/message_attachments.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_rows.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

namespace {

using core::WorkItemStatus;

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";

nlohmann::json json_array_of(const auto& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) array.push_back(core::node_to_json(core::to_node(item)));
  return array;
}

bool turn_in_flight(WorkItemStatus status) {
  return status == WorkItemStatus::Running || status == WorkItemStatus::Waiting;
}

void end_computer_use(AppContext& ctx, const core::Uuid& id) {
  if (ctx.computer_use_gate)
    (void)ctx.computer_use_gate->end_session_grants(id, computer_use::GrantEndReason::SessionEnded);
}

}  // namespace

Result<void, SteerError> SessionService::steer(const core::Uuid& id, std::string text,
                                               std::optional<std::vector<core::AttachmentInput>> attachments,
                                               std::optional<std::vector<core::ContextItem>> context_items,
                                               std::optional<core::JsonMap> sender_metadata) {
  if (attachments && attachments->empty()) attachments.reset();
  if (context_items && context_items->empty()) context_items.reset();

  auto item = ctx_->work_items->load(id);
  if (!item) return unexpected(SteerError::failed(SessionServiceError::internal(item.error().display())));
  if (!turn_in_flight(item->status)) return unexpected(SteerError::not_active());
  std::optional<ManagedProcess> entry = ctx_->process_manager->get(id);
  if (!entry) return unexpected(SteerError::not_active());

  if (auto capped = check_message_entry_cap(attachments, context_items); !capped)
    return unexpected(SteerError::failed(std::move(capped.error())));
  if (auto staged = stage_message_attachments(id, attachments, ctx_->attachment_uploads.get()); !staged)
    return unexpected(SteerError::failed(std::move(staged.error())));
  PreparedTurn turn = prepare_turn_input(*ctx_, text, attachments, context_items);

  const std::string client_message_id = core::Uuid::new_v4().to_string();
  adapters::SteerMessage message;
  message.message = turn.text;
  message.attachments = json_array_of(turn.attachments.value_or(std::vector<core::AttachmentInput>{}));
  message.context_items = json_array_of(turn.context_items.value_or(std::vector<core::ContextItem>{}));
  message.client_message_id = client_message_id;
  Result<void, adapters::AdapterError> written;
  {
    // An adapter that waits for the agent's acceptance returns once it came.
    core::LockGuard turn_lock = entry->state->lock->lock();
    written = entry->adapter->write_steer_turn(*entry->state->process, message);
  }
  if (!written) {
    if (written.error().kind == adapters::AdapterError::Kind::Unsupported)
      return unexpected(SteerError::unsupported(written.error().text));
    return unexpected(SteerError::failed(
        SessionServiceError::agent("unknown", "steer_write_failed", written.error().display())));
  }

  // The turn may have ended meanwhile; the agent has the text either way.
  std::optional<ManagedProcess> still = ctx_->process_manager->get(id);
  if (!still) return {};
  std::shared_ptr<SessionWriter> writer;
  if (auto reader = still->reader.lock()) writer = reader->services().session_writer;
  if (!writer) {
    if (auto path = item->session_path()) {
      if (auto opened = SessionWriter::open(id.to_string(), *path, ctx_->sequence_manager, ctx_->session_log))
        writer = std::make_shared<SessionWriter>(std::move(*opened));
    }
  }
  if (!writer) return {};
  auto persisted = persist_user_message(
      *writer, UserMessage{std::move(text), attachments, context_items,
                           set_user_row_metadata(std::move(sender_metadata), "steer", client_message_id)});
  if (!persisted) {
    log::warn(kTarget, "Failed to append user message to JSONL after steer: {}", persisted.error().display());
  } else if (ctx_->dispatcher) {
    (void)ctx_->dispatcher->dispatch(
        EngineEvent(SessionEvent{SessionEventKind::Message, id, persisted->value.get()}));
  }
  for (const auto& warning : turn.warnings) append_session_warning(*writer, *ctx_->dispatcher, id, warning);
  return {};
}

Result<void, SessionServiceError> SessionService::interrupt_session(const core::Uuid& id) {
  // Computer use of the session is refused until the interrupt is done.
  computer_use::SessionEndingMark hold =
      computer_use::acquire_session_ending_mark(ctx_->computer_use_gate, id);
  end_computer_use(*ctx_, id);

  auto item = ctx_->work_items->load(id);
  if (!item) return unexpected(SessionServiceError::from_core_error(item.error()));
  if (!turn_in_flight(item->status))
    return unexpected(SessionServiceError::invalid_state(std::string(core::status_title(item->status)),
                                                         "interrupt_session",
                                                         "Can only interrupt a Running or Waiting session"));
  std::optional<ManagedProcess> entry = ctx_->process_manager->get(id);
  if (!entry)
    return unexpected(SessionServiceError::invalid_state("no_process", "interrupt_session",
                                                         "No active process for this session"));
  end_computer_use(*ctx_, id);

  Result<void, adapters::AdapterError> interrupted;
  {
    core::LockGuard turn_lock = entry->state->lock->lock();
    interrupted = entry->adapter->interrupt_turn(*entry->state->process);
  }
  if (!interrupted)
    return unexpected(SessionServiceError::agent(
        entry->agent_id, "interrupt_failed", "Failed to interrupt turn: " + interrupted.error().display()));

  core::LockGuard item_lock = ctx_->work_items->lock_item(id);
  auto cancelled = hooks_.cancel_pending ? hooks_.cancel_pending(id, "stopped", false)
                                         : cancel_pending_prompts_in_log(*ctx_, id, "stopped");
  if (!cancelled)
    log::warn(kTarget, "cancel_all_pending had partial failures during interrupt: {}", cancelled.error());
  core::WorkItemFull current = *item;
  if (auto again = ctx_->work_items->load(id)) current = std::move(*again);
  std::shared_ptr<assistants::AssistantWakeService> wake = ctx_->assistant_wake.get();
  std::optional<assistants::AssistantWakeContext> woken;
  if (wake) woken = wake->note_session_status_change(id);
  current.status = WorkItemStatus::Ready;
  current.last_active_at = core::now();
  ctx_->persist_work_item(current);
  if (wake && woken) wake->on_session_turn_event(*woken);
  if (ctx_->dispatcher) (void)ctx_->dispatcher->dispatch(EngineEvent(WorkItemUpdated{current}));
  end_computer_use(*ctx_, id);
  if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
  return {};
}

}  // namespace tavrin::engine::sessions
