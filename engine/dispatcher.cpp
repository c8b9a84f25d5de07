#include "engine/dispatcher.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/time.hpp"

namespace tavrin::engine {

namespace {

// A row that a session event carries: the value of message and
// message_updated events when it is a JSON object, else null.
const nlohmann::json* row_of(const EngineEvent& event) {
  const SessionEvent* session = event.session();
  if (!session) return nullptr;
  if (session->kind != SessionEventKind::Message && session->kind != SessionEventKind::MessageUpdated) {
    return nullptr;
  }
  const nlohmann::json& row = session->message.get();
  return row.is_object() ? &row : nullptr;
}

// The row's "type" member when it is a text.
std::string_view row_type(const nlohmann::json& row) {
  auto type = row.find("type");
  if (type == row.end() || !type->is_string()) return {};
  return type->get_ref<const std::string&>();
}

// Sessions that leave a running turn behind have nothing left to refresh later.
bool is_settled(core::WorkItemStatus status) {
  return status != core::WorkItemStatus::Running && status != core::WorkItemStatus::Waiting &&
         status != core::WorkItemStatus::Paused;
}

}  // namespace

Result<void, EmitError> EventSink::emit_with_generation(EngineEvent event, std::optional<std::uint64_t>) {
  return emit(std::move(event));
}

bool EventSink::accepts(const EngineEvent& event) const {
  return event.cloud_accepts();
}

Dispatcher::Dispatcher(std::shared_ptr<EventSink> sink, std::optional<DispatcherState> state)
    : Dispatcher(std::move(sink), std::move(state), Options{}) {}

Dispatcher::Dispatcher(std::shared_ptr<EventSink> sink, std::optional<DispatcherState> state, Options options)
    : sink_(std::move(sink)), state_(std::move(state)), options_(std::move(options)) {}

Result<void, EmitError> Dispatcher::dispatch(EngineEvent event) {
  return run(std::move(event), Generation::LookUp, std::nullopt, true);
}

Result<void, EmitError> Dispatcher::dispatch_with_generation(std::optional<std::uint64_t> generation,
                                                             EngineEvent event) {
  return run(std::move(event), generation ? Generation::Given : Generation::None, generation, true);
}

Result<void, EmitError> Dispatcher::dispatch_unmirrored(EngineEvent event) {
  return run(std::move(event), Generation::LookUp, std::nullopt, false);
}

Result<void, EmitError> Dispatcher::run(EngineEvent event, Generation mode,
                                        std::optional<std::uint64_t> given, bool mirrored) {
  stamp_adapter_family(event);

  std::optional<std::uint64_t> generation;
  if (mirrored) {
    const std::optional<std::uint64_t> current = context_generation_of(event);
    switch (mode) {
      case Generation::LookUp:
        generation = current;
        break;
      case Generation::None:
        break;
      case Generation::Given:
        // Output of a context that was cleared since: nobody may see it.
        if (current && *current != *given) return {};
        generation = given;
        break;
    }
    track_prompt_event(event);
  }

  if (auto observer = routine_runs.get()) observer->enqueue_transition(event);
  refresh_pull_request(event);
  note_channel_wakes(event);
  retire_subagent(event);
  end_grants_for_event(event);
  std::optional<ActivityChange> change = roll_up_assistant_activity(event);

  if (!mirrored) generation = context_generation_of(event);

  // The event is ours by value: the sink receives it outright.
  auto emitted = sink_->emit_with_generation(std::move(event), generation);
  if (!emitted) return emitted;
  if (change) publish_assistant_activity(std::move(*change));
  return {};
}

void Dispatcher::stamp_adapter_family(EngineEvent& event) const {
  if (!state_) return;
  const nlohmann::json* row = row_of(event);
  if (!row || row_type(*row) != "tool_use") return;
  auto metadata = row->find("metadata");
  if (metadata != row->end() && (!metadata->is_object() || metadata->contains("adapter_family"))) return;

  std::optional<adapters::AdapterFamily> family;
  {
    std::shared_lock lock(state_->work_item_cache->mutex);
    const auto& items = state_->work_item_cache->items();
    auto item = items.find(event.session()->work_item_id);
    if (item == items.end()) return;
    const core::AgentBinding* agent = item->second.agent();
    if (!agent) return;
    family = engine::agents::adapter_family_of(std::string_view(agent->agent_id),
                                               &agent->harness_state.metadata, options_.harnesses);
  }
  if (!family) return;
  nlohmann::json& target = event.session()->message.get();
  target["metadata"]["adapter_family"] = adapters::adapter_family_name(*family);
}

std::optional<std::uint64_t> Dispatcher::context_generation_of(const EngineEvent& event) const {
  if (!state_) return std::nullopt;
  const SessionEvent* session = event.session();
  if (!session) return std::nullopt;
  if (session->kind != SessionEventKind::Message && session->kind != SessionEventKind::MessageUpdated &&
      session->kind != SessionEventKind::MessageStreamingCloud) {
    return std::nullopt;
  }
  std::shared_lock lock(state_->work_item_cache->mutex);
  const auto& items = state_->work_item_cache->items();
  auto item = items.find(session->work_item_id);
  if (item == items.end()) return std::nullopt;
  const core::AgentBinding* agent = item->second.agent();
  if (!agent) return std::nullopt;
  return agent->harness_state.context_generation;
}

void Dispatcher::track_prompt_event(const EngineEvent& event) const {
  auto mirror = prompt_mirror.get();
  if (!mirror) return;
  const nlohmann::json* row = row_of(event);
  if (!row) return;
  const std::string_view type = row_type(*row);
  if (type != "prompt_pending" && type != "prompt_resolved") return;
  // A closed queue means the mirror stopped; the row is dropped.
  mirror->enqueue(core::JsonValue(*row), event.session()->work_item_id);
}

void Dispatcher::refresh_pull_request(const EngineEvent& event) const {
  auto registry = worktree_registry.get();
  if (!registry) return;
  const core::WorkItemFull* item = event.updated_work_item();
  if (!item || !is_settled(item->status) || !core::is_valid_utf8(item->working_directory)) return;
  registry->mark_forge_dirty(item->working_directory, true);
}

void Dispatcher::note_channel_wakes(const EngineEvent& event) const {
  auto wakes = outstanding_wakes.get();
  if (!wakes) return;
  if (const core::WorkItemFull* item = event.updated_work_item()) {
    wakes->note_status(item->id, item->status);
  } else if (const core::Uuid* id = event.archived_work_item_id()) {
    wakes->forget(*id);
  }
}

void Dispatcher::retire_subagent(const EngineEvent& event) const {
  auto retirer = subagent_retirer.get();
  if (!retirer) return;
  if (const core::WorkItemFull* item = event.updated_work_item()) retirer->observe(*item);
}

void Dispatcher::end_grants_for_event(const EngineEvent& event) const {
  auto gate = computer_use_gate.get();
  if (!gate) return;
  std::optional<core::Uuid> session;
  computer_use::GrantEndReason reason = computer_use::GrantEndReason::SessionEnded;
  if (const core::WorkItemFull* item = event.updated_work_item()) {
    switch (item->status) {
      case core::WorkItemStatus::Stopped:
      case core::WorkItemStatus::Completed:
      case core::WorkItemStatus::Failed:
      case core::WorkItemStatus::Interrupted:
        session = item->id;
        break;
      case core::WorkItemStatus::Ready:
        if (std::holds_alternative<core::AssistantKind>(item->kind)) {
          session = item->id;
          reason = computer_use::GrantEndReason::TurnEnded;
        }
        break;
      default:
        break;
    }
  } else if (const core::Uuid* id = event.archived_work_item_id()) {
    session = *id;
    reason = computer_use::GrantEndReason::Archived;
  } else if (const AssistantEvent* assistant = event.assistant()) {
    if (const auto* completed = std::get_if<AssistantWakeCompleted>(assistant)) {
      session = completed->work_item_id;
      reason = computer_use::GrantEndReason::TurnEnded;
    }
  }
  if (!session || !gate->end_session_grants(*session, reason)) return;
  if (options_.runtime) {
    options_.runtime->spawn([gate, id = *session] { gate->cancel_session_actions(id); });
  }
}

std::optional<Dispatcher::ActivityChange> Dispatcher::roll_up_assistant_activity(const EngineEvent& event) {
  if (!state_) return std::nullopt;
  const core::WorkItemFull* item = event.updated_work_item();
  if (!item) return std::nullopt;
  const auto* kind = std::get_if<core::AssistantKind>(&item->kind);
  if (!kind) return std::nullopt;
  auto assistant = core::Uuid::parse(kind->assistant_id);
  if (!assistant) return std::nullopt;

  // error over waiting over running over active over idle, whatever the order.
  AssistantActivity activity = AssistantActivity::Idle;
  {
    std::shared_lock lock(state_->work_item_cache->mutex);
    for (const auto& [id, other] : state_->work_item_cache->items()) {
      const auto* other_kind = std::get_if<core::AssistantKind>(&other.kind);
      if (!other_kind || other.archived) continue;
      auto other_assistant = core::Uuid::parse(other_kind->assistant_id);
      if (!other_assistant || *other_assistant != *assistant) continue;
      const core::WorkItemStatus status = other.status;
      const bool live = status == core::WorkItemStatus::Ready || status == core::WorkItemStatus::Running ||
                        status == core::WorkItemStatus::Waiting;
      if (live && other.error && !other.error->empty()) {
        activity = AssistantActivity::Error;
        break;
      }
      if (status == core::WorkItemStatus::Waiting) {
        activity = AssistantActivity::Waiting;
      } else if (status == core::WorkItemStatus::Running) {
        if (activity != AssistantActivity::Waiting) activity = AssistantActivity::Running;
      } else if (status == core::WorkItemStatus::Ready) {
        if (activity == AssistantActivity::Idle) activity = AssistantActivity::Active;
      }
    }
  }

  std::lock_guard lock(activity_mutex_);
  auto [entry, inserted] = assistant_activity_.try_emplace(*assistant, activity);
  if (!inserted) {
    if (entry->second == activity) return std::nullopt;
    entry->second = activity;
  }
  return ActivityChange{kind->assistant_id, activity};
}

void Dispatcher::publish_assistant_activity(ActivityChange change) {
  // Without a subscriber the notice is simply lost.
  (void)state_->events.send(AssistantActivityNotice{change.assistant_id, change.activity});
  (void)sink_->emit(AssistantActivityUpdated{std::move(change.assistant_id), change.activity});
}

void publish_agent_file_activity(const lsp::IdeEventPublisher& publisher, const core::Uuid& work_item_id,
                                 std::string_view file_path, FileActivityAction action,
                                 std::string_view tool_id, std::string_view timestamp) {
  std::string scope = work_item_id.to_string();
  nlohmann::json payload = {{"work_item_id", scope},
                            {"file_path", file_path},
                            {"action", file_action_name(action)},
                            {"tool_id", tool_id},
                            {"timestamp", timestamp}};
  publisher.publish("agent_file_activity", std::move(scope), std::move(payload));
}

cloud::EventEnvelope plain_assistant_update_envelope(std::string session_id, std::uint64_t sequence,
                                                     std::string content) {
  cloud::EventEnvelope envelope;
  envelope.type = "event_envelope";
  envelope.session_id = std::move(session_id);
  envelope.sequence = sequence;
  envelope.event_type = "assistant_update";
  envelope.timestamp = core::format_rfc3339(core::now());
  envelope.encrypted = false;
  envelope.content = std::move(content);
  return envelope;
}

}  // namespace tavrin::engine
