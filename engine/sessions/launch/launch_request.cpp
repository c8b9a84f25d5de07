#include "engine/sessions/launch/launch_request.hpp"

#include <nlohmann/json.hpp>

#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/engine_event.hpp"

namespace tavrin::engine::sessions::launch {

std::string_view telemetry_name(LaunchIntent intent) {
  switch (intent) {
    case LaunchIntent::Start:
      return "start";
    case LaunchIntent::Resume:
      return "resume";
    case LaunchIntent::ResumeWithMessage:
      return "resume_with_message";
    case LaunchIntent::WarmResume:
      return "warm_resume";
  }
  return "start";
}

core::WorkItemStatus launch_target_status(const LaunchRequest& request, core::WorkItemStatus current) {
  if (request.intent == LaunchIntent::Resume && !request.message &&
      (current == core::WorkItemStatus::Stopped || current == core::WorkItemStatus::Failed))
    return core::WorkItemStatus::Ready;
  return core::WorkItemStatus::Running;
}

bool is_status_transition_allowed(core::WorkItemStatus current, core::WorkItemStatus target) {
  using S = core::WorkItemStatus;
  if (current == target) return true;
  switch (current) {
    case S::Stopped:
      return target == S::Ready || target == S::Running;
    case S::Ready:
      return target == S::Stopped || target == S::Running || target == S::Failed;
    case S::Running:
      return target == S::Stopped || target == S::Ready || target == S::Waiting || target == S::Completed ||
             target == S::Failed || target == S::Paused;
    case S::Waiting:
      return target == S::Stopped || target == S::Ready || target == S::Running || target == S::Paused;
    case S::Completed:
      return target == S::Running;
    case S::Failed:
      return target == S::Stopped || target == S::Ready || target == S::Running;
    case S::Paused:
    case S::Interrupted:
      return target == S::Stopped || target == S::Running;
  }
  return false;
}

void mark_session_failed(AppContext& ctx, const core::Uuid& session_id, const std::string& error) {
  core::LockGuard item_lock = ctx.work_items->lock_item(session_id);
  auto loaded = ctx.work_items->load(session_id);
  if (!loaded) return;
  core::WorkItemFull item = std::move(*loaded);
  item.status = core::WorkItemStatus::Failed;
  item.error = error;
  item.last_active_at = core::now();
  std::optional<assistants::AssistantWakeContext> follow_up;
  auto wake = ctx.assistant_wake.get();
  if (wake) follow_up = wake->note_session_status_change(session_id);
  ctx.persist_work_item(item);
  if (wake && follow_up) {
    wake->on_session_turn_event(*follow_up);
    wake->spawn_delegation_inbox_wakes(*follow_up);
  }
  (void)ctx.dispatcher->dispatch(EngineEvent(WorkItemUpdated{item}));
}

void publish_session_error_row(AppContext& ctx, const core::Uuid& session_id, std::string message,
                               std::string code) {
  const core::SessionRow row = core::SessionRow::make(
      core::RowType::Error, core::ErrorContent{std::move(message), std::move(code), /*recoverable=*/false});
  (void)ctx.dispatcher->dispatch(
      EngineEvent(SessionEvent{SessionEventKind::Message, session_id, row.to_value()}));
}

}  // namespace tavrin::engine::sessions::launch
