#pragma once

// The public state of the agent running in one terminal, as the terminals'
// agent status store keeps it and the front end receives it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"

namespace tavrin::engine::terminal {

enum class AgentStatus { Running, Waiting, Completed, Interrupted, Idle };
constexpr std::array<std::pair<AgentStatus, std::string_view>, 5> enum_names(AgentStatus) {
  return {{{AgentStatus::Running, "running"},
           {AgentStatus::Waiting, "waiting"},
           {AgentStatus::Completed, "completed"},
           {AgentStatus::Interrupted, "interrupted"},
           {AgentStatus::Idle, "idle"}}};
}

struct AgentStatusRow {
  std::optional<std::string> project_id;  ///< the local project of the terminal
  std::optional<std::string> host_id;     ///< the remote host of the terminal
  std::string terminal_id;
  std::string agent_id;
  std::optional<std::string> session_id;
  AgentStatus status = AgentStatus::Idle;
  std::string state_started_at;
  std::string updated_at;
  bool session_boundary = false;
  bool interrupted = false;
  std::optional<std::string> tool_name;
  std::optional<std::string> last_event;
  std::optional<std::string> pending_tool_use_id;
  std::optional<core::JsonValue> interactive_prompt;
  bool removed = false;
  bool unconfirmed = false;

  static constexpr std::string_view record_name = "AgentStatusRow";
  static void fields(auto& f, auto& self) {
    f.field("project_id", self.project_id);
    f.field("host_id", self.host_id);
    f.field("terminal_id", self.terminal_id);
    f.field("agent_id", self.agent_id);
    f.field("session_id", self.session_id);
    f.field("status", self.status);
    f.field("state_started_at", self.state_started_at);
    f.field("updated_at", self.updated_at);
    f.field("session_boundary", self.session_boundary);
    f.field("interrupted", self.interrupted);
    f.field("tool_name", self.tool_name);
    f.field("last_event", self.last_event);
    f.field("pending_tool_use_id", self.pending_tool_use_id);
    f.field("interactive_prompt", self.interactive_prompt);
    f.field("removed", self.removed);
    f.field("unconfirmed", self.unconfirmed);
  }
  friend bool operator==(const AgentStatusRow&, const AgentStatusRow&) = default;
};

/// The row as a JSON object in its field order; absent optional keys are left out.
nlohmann::ordered_json agent_status_row_json(const AgentStatusRow& row);

}  // namespace tavrin::engine::terminal
