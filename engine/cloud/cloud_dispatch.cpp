#include "engine/cloud/cloud_dispatch.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/cloud/session_metadata_wire.hpp"
#include "engine/delegation/delegation_status.hpp"
#include "engine/dispatcher.hpp"
#include "engine/presentation/presentation_profile.hpp"

namespace tavrin::engine::cloud {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "tavrin_engine::dispatcher";
// The older protocol names this host "local": the cloud knows it by its machine id.
constexpr std::string_view kLocalMachine = "local";

// What the full relay form of an event is made of.
struct FullForm {
  std::string event_type;
  std::string session_id;
  std::string content;
  std::uint64_t sequence = 0;
};

bool is_row_kind(SessionEventKind kind) {
  return kind == SessionEventKind::Message || kind == SessionEventKind::MessageUpdated;
}

std::string_view text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

std::optional<std::string> optional_text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A row's "sequence" when it is a non-negative integer, else 0.
std::uint64_t row_sequence(const json& row) {
  if (!row.is_object()) return 0;
  auto found = row.find("sequence");
  if (found == row.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 0;
}

// Rows that a client needs whatever it follows: prompts and their answers.
bool is_prompt_row(const json& row) {
  const std::string_view type = text_member(row, "type");
  return type == "question" || type == "permission" || type == "prompt_pending" || type == "prompt_resolved";
}

bool in_cache(const engine::work_items::SharedWorkItemCache& cache, const core::Uuid& id) {
  std::shared_lock lock(cache->mutex);
  return cache->items().contains(id);
}

// The work item an event is filtered by in the pushable set, if any.
std::optional<core::Uuid> pushable_key(const EngineEvent& event) {
  if (const auto* work_items = std::get_if<WorkItemEvent>(&event.kind())) {
    if (const auto* created = std::get_if<WorkItemCreated>(work_items)) return created->work_item.id;
    return std::nullopt;
  }
  if (const SessionEvent* session = event.session()) {
    if (is_row_kind(session->kind) && is_prompt_row(session->message.get())) return std::nullopt;
    return session->work_item_id;
  }
  if (const auto* activity = std::get_if<AgentFileActivity>(&event.kind())) return activity->work_item_id;
  if (const auto* run = std::get_if<OrchestrationRunUpdated>(&event.kind()))
    return run->coordinator_work_item_id;
  return std::nullopt;
}

bool holds_for_parent(const engine::work_items::SharedWorkItemCache& cache, const core::WorkItemFull& item) {
  if (item.status != core::WorkItemStatus::Waiting && item.status != core::WorkItemStatus::Completed &&
      item.status != core::WorkItemStatus::Failed) {
    return false;
  }
  std::shared_lock lock(cache->mutex);
  return engine::delegation::live_local_parent(cache->items(), item).has_value();
}

Result<void, CloudDispatchError> send_raw(const CloudLinkState& link, std::string frame) {
  if (!link.connection)
    return unexpected(CloudDispatchError::emit_failed("No raw sender available (not connected)"));
  auto guard = link.connection->lock->read();
  auto sent = link.connection->connection.send_raw(std::move(frame));
  if (!sent) return unexpected(CloudDispatchError::emit_failed(std::move(sent.error())));
  return {};
}

Result<void, CloudDispatchError> send_older_protocol(const CloudLinkState& link, EngineEvent& event) {
  std::optional<CloudOutgoingMessage> message;
  if (const core::WorkItemFull* item = event.updated_work_item()) {
    message = WorkItemUpdateMessage{item->id.to_string(), item->serialize(), std::string(kLocalMachine),
                                    core::format_rfc3339(core::now())};
  } else if (SessionEvent* session = event.session(); session && is_row_kind(session->kind)) {
    message = LiveFeedMessage{session->work_item_id.to_string(), std::move(session->message),
                              std::string(kLocalMachine), core::format_rfc3339(core::now())};
  }
  if (!message) return {};
  if (!link.connection)
    return unexpected(CloudDispatchError::emit_failed("Failed to send message: not connected"));
  auto guard = link.connection->lock->read();
  auto sent = link.connection->connection.send_message(std::move(*message));
  if (!sent) return unexpected(CloudDispatchError::emit_failed(std::move(sent.error())));
  return {};
}

std::string session_removed_frame(const core::Uuid& id) {
  std::string frame = R"({"type":"session_removed","session_id":)";
  core::append_json_string(frame, id.to_string());
  frame.push_back('}');
  return frame;
}

std::optional<FullForm> full_form(const EngineEvent& event) {
  if (const core::WorkItemFull* item = event.updated_work_item()) {
    return FullForm{"work_item_update", item->id.to_string(), item->write_json(), 0};
  }
  if (const SessionEvent* session = event.session()) {
    const json& value = session->message.get();
    const std::string id = session->work_item_id.to_string();
    switch (session->kind) {
      case SessionEventKind::Message:
      case SessionEventKind::MessageUpdated:
        return FullForm{std::string(row_event_type(value, session->kind == SessionEventKind::MessageUpdated)),
                        id, core::dump_json(row_relay_form(value)), row_sequence(value)};
      case SessionEventKind::MessageStreamingCloud:
        return FullForm{"streaming_delta", id, core::dump_json(value), 0};
      case SessionEventKind::ToolProgress:
        return FullForm{"tool_progress", id, core::dump_json(value), 0};
      case SessionEventKind::ContextUsageUpdated:
        return FullForm{"context_usage_updated", id, core::dump_json(value), 0};
      case SessionEventKind::MessageStreaming:
        return std::nullopt;
    }
  }
  if (const AssistantEvent* assistant = event.assistant()) {
    if (const auto* channel = std::get_if<AssistantChannelMessage>(assistant)) {
      const json& message = channel->message.get();
      return FullForm{"assistant_channel", "assistant:" + channel->assistant_id, core::dump_json(message),
                      row_sequence(message)};
    }
    std::string session_id;
    if (const auto* created = std::get_if<AssistantCreated>(assistant)) {
      session_id = std::string(text_member(created->assistant.get(), "id"));
    } else if (const auto* updated = std::get_if<AssistantUpdated>(assistant)) {
      session_id = std::string(text_member(updated->assistant.get(), "id"));
    } else {
      session_id = std::visit(
          [](const auto& e) -> std::string {
            if constexpr (requires { e.assistant_id; }) {
              return e.assistant_id;
            } else {
              return {};
            }
          },
          *assistant);
    }
    return FullForm{"assistant_update", std::move(session_id), assistant_event_json(*assistant), 0};
  }
  return std::nullopt;
}

SessionMetadataWire session_metadata(const core::WorkItemFull& item,
                                     const std::optional<std::string>& project_name) {
  SessionMetadataWire wire;
  if (item.subagent_of) wire.subagent_of = item.subagent_of->to_string();
  wire.delegation_status = engine::delegation::delegation_status_for_wire(item);
  wire.name = item.name;
  if (const core::AgentBinding* agent = item.agent()) wire.agent_id = agent->agent_id;
  wire.branch = item.branch;
  wire.linked_task = item.linked_task;
  wire.project_name = project_name;
  if (item.started_at) wire.started_at = core::format_rfc3339(*item.started_at);
  if (item.last_active_at) wire.last_active_at = core::format_rfc3339(*item.last_active_at);
  wire.current_task = item.current_task;
  if (const auto* assistant = std::get_if<core::AssistantKind>(&item.kind))
    wire.assistant_id = assistant->assistant_id;
  wire.working_directory = item.working_directory;
  wire.permission_mode = item.permission_mode;
  wire.collaboration_mode = item.collaboration_mode;
  wire.harness_account_id = item.harness_account_id;
  return wire;
}

}  // namespace

std::string CloudDispatchError::display() const {
  switch (kind_) {
    case Kind::EmitFailed:
      return "Failed to emit event: " + payload_;
    case Kind::Unavailable:
      return "Cloud connection unavailable";
    case Kind::SerializationFailed:
      return "Serialization failed: " + payload_;
  }
  return {};
}

std::string_view CloudDispatchError::code() const {
  switch (kind_) {
    case Kind::EmitFailed:
      return "emit_failed";
    case Kind::Unavailable:
      return "unavailable";
    case Kind::SerializationFailed:
      return "serialization_failed";
  }
  return {};
}

std::string StatusChangeNotice::to_json() const {
  std::string out = R"({"type":"status_change","session_id":)";
  core::append_json_string(out, session_id);
  out.append(R"(,"status":)");
  core::append_json_string(out, status);
  if (push) {
    out.append(R"(,"push":)");
    core::append_json_string(out, *push);
  }
  if (push_session_id) {
    out.append(R"(,"push_session_id":)");
    core::append_json_string(out, *push_session_id);
  }
  out.push_back('}');
  return out;
}

json row_relay_form(const json& row) {
  json relay = row;
  presentation::apply_presentation_profile(
      relay, presentation::RELAY_PROFILE,
      presentation::row_adapter_family_class(relay, presentation::kOtherAdapterClass));
  return relay;
}

std::string_view row_event_type(const json& row, bool updated) {
  const std::string_view type = text_member(row, "type");
  if (type == "question") return updated ? "question_updated" : "question";
  if (type == "permission") return updated ? "permission_updated" : "permission";
  if (type == "prompt_pending") return "prompt_pending";
  if (type == "prompt_resolved") return "prompt_resolved";
  return updated ? "message_updated" : "message";
}

Result<void, CloudDispatchError> dispatch_to_cloud(CloudDispatchInputs inputs) {
  EngineEvent& event = inputs.event;
  const engine::work_items::SharedWorkItemCache& cache = inputs.work_item_cache;

  if (const SessionEvent* session = event.session(); session && cache) {
    if (!in_cache(cache, session->work_item_id)) return {};
  }
  const core::WorkItemFull* updated = event.updated_work_item();
  if (updated && updated->archived) return {};
  if (inputs.pushable_work_items) {
    if (std::optional<core::Uuid> key = pushable_key(event)) {
      std::shared_lock lock(inputs.pushable_work_items->mutex);
      if (!inputs.pushable_work_items->ids.contains(key->to_string())) return {};
    }
  }
  const bool hold = cache && updated && holds_for_parent(cache, *updated);

  const CloudLinkState& link = *inputs.link_state;
  auto link_guard = link.lock->read();
  if (!link.relay_mode) return send_older_protocol(link, event);

  if (const core::Uuid* archived = event.archived_work_item_id()) {
    return send_raw(link, session_removed_frame(*archived));
  }
  if (!inputs.encryption_manager || !inputs.stream_modes)
    return unexpected(CloudDispatchError::unavailable());
  EncryptionManager& encryption = *inputs.encryption_manager;

  if (const SessionEvent* session = event.session(); session && is_row_kind(session->kind)) {
    const std::string session_id = session->work_item_id.to_string();
    const SessionStreamMode mode = session_stream_mode(*inputs.stream_modes, session_id);
    if (mode.summary) {
      const json& row = session->message.get();
      auto envelope = seal_event_envelope(
          session_id, row_event_type(row, session->kind == SessionEventKind::MessageUpdated),
          core::dump_json(presentation::summarize_row_value(row)), row_sequence(row), encryption);
      if (!envelope) return unexpected(CloudDispatchError::serialization_failed(std::move(envelope.error())));
      envelope->context_generation = inputs.context_generation;
      envelope->profile_version = 2;
      TAVRIN_TRY(send_raw(link, envelope->to_json()));
      if (!mode.full) return {};
    }
  }

  std::optional<FullForm> form = full_form(event);
  if (!form) return {};

  Result<EventEnvelope, std::string> sealed =
      form->event_type == "assistant_update"
          ? Result<EventEnvelope, std::string>(
                plain_assistant_update_envelope(form->session_id, form->sequence, std::move(form->content)))
          : seal_event_envelope(form->session_id, form->event_type, form->content, form->sequence,
                                encryption);
  if (!sealed) return unexpected(CloudDispatchError::serialization_failed(std::move(sealed.error())));
  EventEnvelope& envelope = *sealed;
  envelope.context_generation = inputs.context_generation;
  if (const SessionEvent* session = event.session(); session && is_row_kind(session->kind)) {
    envelope.profile_version = 1;
  }
  if (updated) {
    envelope.project_id = updated->project_id.to_string();
    // Without sealed metadata the envelope still goes; clients keep what they knew.
    if (auto metadata = encryption.encrypt(session_metadata(*updated, inputs.project_name).to_json())) {
      envelope.session_encrypted_data = std::move(metadata->ciphertext);
      envelope.session_nonce = std::move(metadata->nonce);
    }
  } else if (const AssistantEvent* assistant = event.assistant()) {
    if (const auto* channel = std::get_if<AssistantChannelMessage>(assistant)) {
      const json& message = channel->message.get();
      envelope.message_id = optional_text_member(message, "id");
      envelope.sender_type = optional_text_member(message, "sender_type");
      if (!envelope.sender_type) envelope.sender_type = optional_text_member(message, "role");
    }
  }
  TAVRIN_TRY(send_raw(link, envelope.to_json()));

  if (updated) {
    StatusChangeNotice notice{updated->id.to_string(), std::string(core::status_name(updated->status)),
                              hold ? std::optional<std::string>("hold") : std::nullopt, std::nullopt};
    if (auto sent = send_raw(link, notice.to_json()); !sent) {
      log::warn(kTarget, "Failed to send status_change: {}", sent.error().payload());
    }
  }
  return {};
}

}  // namespace tavrin::engine::cloud
