#pragma once

// The cloud-state channel's record: the changes the engine announces besides
// the session event bus (relay link state, host identity, terminals,
// schedules, assistants, channels, agents, projects, ports, provider usage
// and the loopback server's agent requests). Every variant becomes exactly
// one named window event; `window_event_name` and `window_event_payload` are
// that catalogue. Senders hand an event over and keep nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/time.hpp"
#include "engine/engine_event.hpp"
#include "engine/terminal/agent_status_row.hpp"

namespace tavrin::engine::cloud {

struct ConnectionState {
  std::string state;
  static constexpr std::string_view window_event = "cloud-connection-state";
};
struct HostRevoked {
  std::string reason;
  static constexpr std::string_view window_event = "cloud-revoked";
};
struct CoolingOff {
  std::uint64_t cooling_off_until_ms = 0;
  std::uint32_t consecutive_429s = 0;
  static constexpr std::string_view window_event = "cloud-cooling-off";
};
struct HostAvatarUpdated {
  std::string host_id;
  std::optional<std::string> avatar_color;
  std::optional<std::string> avatar_initials;
  std::optional<std::string> avatar_icon;
  static constexpr std::string_view window_event = "host-avatar-updated";
};
struct HostLabelUpdated {
  std::string host_id;
  std::string label;
  static constexpr std::string_view window_event = "host-label-updated";
};
struct OrgTagsUpdated {
  static constexpr std::string_view window_event = "org-tags-updated";
};
struct PresenceUpdate {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "presence:update";
};
struct PresenceSnapshot {
  std::vector<core::JsonValue> devices;
  static constexpr std::string_view window_event = "presence:snapshot";
};
struct SessionSettingsChanged {
  std::string session_id;
  core::JsonValue payload;
  static constexpr std::string_view window_event = "session:settings_changed";
};
struct GitStatusChanged {
  std::string id;
  core::JsonValue payload;
  static constexpr std::string_view window_event = "git_status_changed";
};
struct PortsUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "ports-updated";
};
struct WorkItemCreated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "work_item:created";
};
struct TerminalCreated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "terminal-created";
};
struct TerminalAgentStatus {
  terminal::AgentStatusRow row;
  static constexpr std::string_view window_event = "terminal-agent-status";
};
struct TerminalResized {
  std::string project_id;
  std::string terminal_id;
  std::optional<std::string> host_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static constexpr std::string_view window_event = "terminal-resized";
};
struct TerminalExited {
  std::string project_id;
  std::string terminal_id;
  std::optional<std::string> host_id;
  std::optional<std::int32_t> exit_code;
  static constexpr std::string_view window_event = "terminal-exited";
};
struct TerminalCleared {
  std::string project_id;
  std::string terminal_id;
  std::optional<std::string> host_id;
  std::uint64_t seq = 0;
  static constexpr std::string_view window_event = "terminal-cleared";
};
struct TerminalDimensionOwner {
  std::string project_id;
  std::string terminal_id;
  std::string owner;
  std::optional<std::string> host_id;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  std::optional<bool> owner_is_self;
  static constexpr std::string_view window_event = "terminal-dimension-owner";
};
struct TerminalRenamed {
  std::string project_id;
  std::string terminal_id;
  std::string title;
  std::optional<std::string> host_id;
  static constexpr std::string_view window_event = "terminal-renamed";
};
struct TerminalReordered {
  std::string scope_id;
  core::JsonValue payload;
  static constexpr std::string_view window_event = "terminal-reordered";
};
struct ScheduleFired {
  std::string schedule_id;
  std::string work_item_id;
  std::string run_id;
  static constexpr std::string_view window_event = "schedule-fired";
};
struct ScheduleUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "schedule-updated";
};
struct ScheduleRunUpdated {
  std::string schedule_id;
  std::string run_id;
  std::string status;
  std::string session_name;
  std::optional<std::string> work_item_id;
  std::optional<std::string> error;
  std::optional<std::string> summary;
  std::optional<core::SystemTime> finished_at;
  static constexpr std::string_view window_event = "schedule-run-updated";
};
struct RoutineRunFailed {
  std::string source;
  std::string name;
  std::string error;
  std::string phase;
  std::optional<std::string> schedule_id;
  std::optional<std::string> assistant_id;
  std::optional<std::string> instruction_file;
  std::uint64_t occurred_at_ms = 0;
  static constexpr std::string_view window_event = "routine-run-failed";
};
struct AssistantCreated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "assistant-created";
};
struct AssistantUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "assistant-updated";
};
struct AssistantDeleted {
  std::string assistant_id;
  static constexpr std::string_view window_event = "assistant-deleted";
};
struct AssistantWakeStarted {
  std::string assistant_id;
  std::string trigger;
  static constexpr std::string_view window_event = "assistant-wake-started";
};
struct AssistantWakeCompleted {
  std::string assistant_id;
  static constexpr std::string_view window_event = "assistant-wake-completed";
};
struct AssistantChannelMessage {
  std::string assistant_id;
  core::JsonValue message;
  static constexpr std::string_view window_event = "assistant-channel-message";
};
struct AssistantChatMessageRead {
  std::string assistant_id;
  std::vector<std::uint64_t> message_sequences;
  std::string read_at;
  static constexpr std::string_view window_event = "assistant-chat-message-read";
};
struct ChannelReadStateSnapshot {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "channel-read-state-snapshot";
};
struct ChannelReadStateUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "channel-read-state-updated";
};
struct AssistantActivity {
  std::string assistant_id;
  engine::AssistantActivity activity = engine::AssistantActivity::Idle;
  static constexpr std::string_view window_event = "assistant-activity-update";
};
struct VisibilitySync {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "visibility-sync";
};
struct VisibilityUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "visibility-updated";
};
struct BoardChanged {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "board-changed";
};
struct TaskChanged {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "task-changed";
};
struct BoardMemberChanged {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "board-member-changed";
};
struct TopicHostBindingChanged {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "topic-host-binding-changed";
};
struct GovernanceSync {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "governance-sync";
};
struct AgentsUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "agents-updated";
};
struct ProjectsUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "projects-updated";
};
struct TerminalPresetsUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "terminal-presets-updated";
};
struct ProviderUsageUpdated {
  core::JsonValue payload;
  static constexpr std::string_view window_event = "provider-usage-updated";
};
struct EmulatorRevealRequested {
  std::string platform;
  std::string device_id;
  std::string device_name;
  std::string reason;
  std::optional<std::string> work_item_id;
  std::optional<std::string> project_id;
  std::optional<std::string> working_directory;
  static constexpr std::string_view window_event = "emulator-reveal-requested";
};
struct EditorOpenRequested {
  std::string path;
  std::string root;
  std::string relative;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::string work_item_id;
  std::string working_directory;
  static constexpr std::string_view window_event = "editor-open-requested";
};
struct DebugBreakpointsRequested {
  std::string path;
  std::vector<std::uint32_t> lines;
  std::string action;
  static constexpr std::string_view window_event = "debug-breakpoints-requested";
};

/// One cloud-state event; the alternatives keep their declared order.
using CloudStateEvent =
    std::variant<ConnectionState, HostRevoked, CoolingOff, HostAvatarUpdated, HostLabelUpdated,
                 OrgTagsUpdated, PresenceUpdate, PresenceSnapshot, SessionSettingsChanged, GitStatusChanged,
                 PortsUpdated, WorkItemCreated, TerminalCreated, TerminalAgentStatus, TerminalResized,
                 TerminalExited, TerminalCleared, TerminalDimensionOwner, TerminalRenamed, TerminalReordered,
                 ScheduleFired, ScheduleUpdated, ScheduleRunUpdated, RoutineRunFailed, AssistantCreated,
                 AssistantUpdated, AssistantDeleted, AssistantWakeStarted, AssistantWakeCompleted,
                 AssistantChannelMessage, AssistantChatMessageRead, ChannelReadStateSnapshot,
                 ChannelReadStateUpdated, AssistantActivity, VisibilitySync, VisibilityUpdated, BoardChanged,
                 TaskChanged, BoardMemberChanged, TopicHostBindingChanged, GovernanceSync, AgentsUpdated,
                 ProjectsUpdated, TerminalPresetsUpdated, ProviderUsageUpdated, EmulatorRevealRequested,
                 EditorOpenRequested, DebugBreakpointsRequested>;

/// The capacity of the cloud-state channel.
inline constexpr std::size_t kCloudStateCapacity = 256;

/// The window event name of an event ("cloud-revoked", "work_item:created", ...).
std::string_view window_event_name(const CloudStateEvent& event);
/// The name of the event's variant ("HostRevoked", ...), for log lines.
std::string_view variant_name(const CloudStateEvent& event);

/// The window event payload of an event: the carried value unchanged, or an
/// object of the named fields (keys sorted; an absent optional field is null,
/// except `owner_is_self`, which is left out), with the terminal scope added
/// to the terminal variants.
nlohmann::json window_event_payload(const CloudStateEvent& event);

/// Adds `host_id` when the event carries one, else `project_id`; a payload
/// that is not an object is left unchanged.
void insert_terminal_scope(nlohmann::json& payload, const std::string& project_id,
                           const std::optional<std::string>& host_id);

}  // namespace tavrin::engine::cloud
