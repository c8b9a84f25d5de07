#include "engine/cloud/cloud_state_event.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::cloud {

namespace {

using nlohmann::json;

json value_of(const std::string& text) {
  return text;
}
json value_of(const core::JsonValue& value) {
  return value.get();
}
json value_of(std::uint64_t n) {
  return n;
}
json value_of(std::uint32_t n) {
  return n;
}
json value_of(std::uint16_t n) {
  return n;
}
json value_of(std::int32_t n) {
  return n;
}
json value_of(const core::SystemTime& t) {
  return core::format_rfc3339_z(t);
}
json value_of(engine::AssistantActivity activity) {
  return std::string(activity_name(activity));
}
template <class T>
json value_of(const std::vector<T>& items) {
  json array = json::array();
  for (const auto& item : items) array.push_back(value_of(item));
  return array;
}
template <class T>
json value_of(const std::optional<T>& value) {
  return value ? value_of(*value) : json(nullptr);
}

json payload_of(const ConnectionState& e) {
  return e.state;
}

json payload_of(const HostRevoked& e) {
  json p = json::object();
  p["reason"] = value_of(e.reason);
  return p;
}

json payload_of(const CoolingOff& e) {
  json p = json::object();
  p["cooling_off_until_ms"] = value_of(e.cooling_off_until_ms);
  p["consecutive_429s"] = value_of(e.consecutive_429s);
  return p;
}

json payload_of(const HostAvatarUpdated& e) {
  json p = json::object();
  p["host_id"] = value_of(e.host_id);
  p["avatar_color"] = value_of(e.avatar_color);
  p["avatar_initials"] = value_of(e.avatar_initials);
  p["avatar_icon"] = value_of(e.avatar_icon);
  return p;
}

json payload_of(const HostLabelUpdated& e) {
  json p = json::object();
  p["host_id"] = value_of(e.host_id);
  p["label"] = value_of(e.label);
  return p;
}

json payload_of(const OrgTagsUpdated& e) {
  (void)e;
  return nullptr;
}

json payload_of(const PresenceUpdate& e) {
  return e.payload.get();
}

json payload_of(const PresenceSnapshot& e) {
  json p = json::object();
  p["devices"] = value_of(e.devices);
  return p;
}

json payload_of(const SessionSettingsChanged& e) {
  return e.payload.get();
}

json payload_of(const GitStatusChanged& e) {
  return e.payload.get();
}

json payload_of(const PortsUpdated& e) {
  return e.payload.get();
}

json payload_of(const WorkItemCreated& e) {
  return e.payload.get();
}

json payload_of(const TerminalCreated& e) {
  return e.payload.get();
}

json payload_of(const TerminalAgentStatus& e) {
  return json(terminal::agent_status_row_json(e.row));
}

json payload_of(const TerminalResized& e) {
  json p = json::object();
  p["terminal_id"] = value_of(e.terminal_id);
  p["cols"] = value_of(e.cols);
  p["rows"] = value_of(e.rows);
  insert_terminal_scope(p, e.project_id, e.host_id);
  return p;
}

json payload_of(const TerminalExited& e) {
  json p = json::object();
  p["terminal_id"] = value_of(e.terminal_id);
  p["exit_code"] = value_of(e.exit_code);
  insert_terminal_scope(p, e.project_id, e.host_id);
  return p;
}

json payload_of(const TerminalCleared& e) {
  json p = json::object();
  p["terminal_id"] = value_of(e.terminal_id);
  p["seq"] = value_of(e.seq);
  insert_terminal_scope(p, e.project_id, e.host_id);
  return p;
}

json payload_of(const TerminalDimensionOwner& e) {
  json p = json::object();
  p["terminal_id"] = value_of(e.terminal_id);
  p["owner"] = value_of(e.owner);
  p["cols"] = value_of(e.cols);
  p["rows"] = value_of(e.rows);
  if (e.owner_is_self) p["owner_is_self"] = *e.owner_is_self;
  insert_terminal_scope(p, e.project_id, e.host_id);
  return p;
}

json payload_of(const TerminalRenamed& e) {
  json p = json::object();
  p["terminal_id"] = value_of(e.terminal_id);
  p["title"] = value_of(e.title);
  insert_terminal_scope(p, e.project_id, e.host_id);
  return p;
}

json payload_of(const TerminalReordered& e) {
  return e.payload.get();
}

json payload_of(const ScheduleFired& e) {
  json p = json::object();
  p["schedule_id"] = value_of(e.schedule_id);
  p["work_item_id"] = value_of(e.work_item_id);
  p["run_id"] = value_of(e.run_id);
  return p;
}

json payload_of(const ScheduleUpdated& e) {
  return e.payload.get();
}

json payload_of(const ScheduleRunUpdated& e) {
  json p = json::object();
  p["schedule_id"] = value_of(e.schedule_id);
  p["run_id"] = value_of(e.run_id);
  p["status"] = value_of(e.status);
  p["session_name"] = value_of(e.session_name);
  p["work_item_id"] = value_of(e.work_item_id);
  p["error"] = value_of(e.error);
  p["summary"] = value_of(e.summary);
  p["finished_at"] = value_of(e.finished_at);
  return p;
}

json payload_of(const RoutineRunFailed& e) {
  json p = json::object();
  p["source"] = value_of(e.source);
  p["name"] = value_of(e.name);
  p["error"] = value_of(e.error);
  p["phase"] = value_of(e.phase);
  p["schedule_id"] = value_of(e.schedule_id);
  p["assistant_id"] = value_of(e.assistant_id);
  p["instruction_file"] = value_of(e.instruction_file);
  p["occurred_at_ms"] = value_of(e.occurred_at_ms);
  return p;
}

json payload_of(const AssistantCreated& e) {
  return e.payload.get();
}

json payload_of(const AssistantUpdated& e) {
  return e.payload.get();
}

json payload_of(const AssistantDeleted& e) {
  json p = json::object();
  p["assistant_id"] = value_of(e.assistant_id);
  return p;
}

json payload_of(const AssistantWakeStarted& e) {
  json p = json::object();
  p["assistant_id"] = value_of(e.assistant_id);
  p["trigger"] = value_of(e.trigger);
  return p;
}

json payload_of(const AssistantWakeCompleted& e) {
  json p = json::object();
  p["assistant_id"] = value_of(e.assistant_id);
  return p;
}

json payload_of(const AssistantChannelMessage& e) {
  json p = json::object();
  p["assistant_id"] = value_of(e.assistant_id);
  p["message"] = value_of(e.message);
  return p;
}

json payload_of(const AssistantChatMessageRead& e) {
  json p = json::object();
  p["assistant_id"] = value_of(e.assistant_id);
  p["message_sequences"] = value_of(e.message_sequences);
  p["read_at"] = value_of(e.read_at);
  return p;
}

json payload_of(const ChannelReadStateSnapshot& e) {
  return e.payload.get();
}

json payload_of(const ChannelReadStateUpdated& e) {
  return e.payload.get();
}

json payload_of(const AssistantActivity& e) {
  json p = json::object();
  p["assistant_id"] = value_of(e.assistant_id);
  p["activity"] = value_of(e.activity);
  return p;
}

json payload_of(const VisibilitySync& e) {
  return e.payload.get();
}

json payload_of(const VisibilityUpdated& e) {
  return e.payload.get();
}

json payload_of(const BoardChanged& e) {
  return e.payload.get();
}

json payload_of(const TaskChanged& e) {
  return e.payload.get();
}

json payload_of(const BoardMemberChanged& e) {
  return e.payload.get();
}

json payload_of(const TopicHostBindingChanged& e) {
  return e.payload.get();
}

json payload_of(const GovernanceSync& e) {
  return e.payload.get();
}

json payload_of(const AgentsUpdated& e) {
  return e.payload.get();
}

json payload_of(const ProjectsUpdated& e) {
  return e.payload.get();
}

json payload_of(const TerminalPresetsUpdated& e) {
  return e.payload.get();
}

json payload_of(const ProviderUsageUpdated& e) {
  return e.payload.get();
}

json payload_of(const EmulatorRevealRequested& e) {
  json p = json::object();
  p["platform"] = value_of(e.platform);
  p["device_id"] = value_of(e.device_id);
  p["device_name"] = value_of(e.device_name);
  p["reason"] = value_of(e.reason);
  p["work_item_id"] = value_of(e.work_item_id);
  p["project_id"] = value_of(e.project_id);
  p["working_directory"] = value_of(e.working_directory);
  return p;
}

json payload_of(const EditorOpenRequested& e) {
  json p = json::object();
  p["path"] = value_of(e.path);
  p["root"] = value_of(e.root);
  p["relative"] = value_of(e.relative);
  p["line"] = value_of(e.line);
  p["column"] = value_of(e.column);
  p["work_item_id"] = value_of(e.work_item_id);
  p["working_directory"] = value_of(e.working_directory);
  return p;
}

json payload_of(const DebugBreakpointsRequested& e) {
  json p = json::object();
  p["path"] = value_of(e.path);
  p["lines"] = value_of(e.lines);
  p["action"] = value_of(e.action);
  return p;
}

}  // namespace

std::string_view window_event_name(const CloudStateEvent& event) {
  return std::visit([](const auto& e) { return std::remove_cvref_t<decltype(e)>::window_event; }, event);
}

std::string_view variant_name(const CloudStateEvent& event) {
  static constexpr std::string_view kNames[] = {"ConnectionState",
                                                "HostRevoked",
                                                "CoolingOff",
                                                "HostAvatarUpdated",
                                                "HostLabelUpdated",
                                                "OrgTagsUpdated",
                                                "PresenceUpdate",
                                                "PresenceSnapshot",
                                                "SessionSettingsChanged",
                                                "GitStatusChanged",
                                                "PortsUpdated",
                                                "WorkItemCreated",
                                                "TerminalCreated",
                                                "TerminalAgentStatus",
                                                "TerminalResized",
                                                "TerminalExited",
                                                "TerminalCleared",
                                                "TerminalDimensionOwner",
                                                "TerminalRenamed",
                                                "TerminalReordered",
                                                "ScheduleFired",
                                                "ScheduleUpdated",
                                                "ScheduleRunUpdated",
                                                "RoutineRunFailed",
                                                "AssistantCreated",
                                                "AssistantUpdated",
                                                "AssistantDeleted",
                                                "AssistantWakeStarted",
                                                "AssistantWakeCompleted",
                                                "AssistantChannelMessage",
                                                "AssistantChatMessageRead",
                                                "ChannelReadStateSnapshot",
                                                "ChannelReadStateUpdated",
                                                "AssistantActivity",
                                                "VisibilitySync",
                                                "VisibilityUpdated",
                                                "BoardChanged",
                                                "TaskChanged",
                                                "BoardMemberChanged",
                                                "TopicHostBindingChanged",
                                                "GovernanceSync",
                                                "AgentsUpdated",
                                                "ProjectsUpdated",
                                                "TerminalPresetsUpdated",
                                                "ProviderUsageUpdated",
                                                "EmulatorRevealRequested",
                                                "EditorOpenRequested",
                                                "DebugBreakpointsRequested"};
  return kNames[event.index()];
}

json window_event_payload(const CloudStateEvent& event) {
  return std::visit([](const auto& e) { return payload_of(e); }, event);
}

void insert_terminal_scope(json& payload, const std::string& project_id,
                           const std::optional<std::string>& host_id) {
  if (!payload.is_object()) return;
  if (host_id) {
    payload["host_id"] = *host_id;
  } else {
    payload["project_id"] = project_id;
  }
}

}  // namespace tavrin::engine::cloud
