#pragma once

// The `session_settings` message that tells remote clients a session's
// settings over the host's relay link.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::cloud {

struct SharedRelayConnection;
struct PushableWorkItems;

/// One session's settings as the relay shows them.
struct SessionSettingsSnapshot {
  std::string session_id;
  std::string agent_id;
  std::optional<std::string> current_model;
  std::string permission_mode;
  std::string reasoning_effort;
  std::optional<bool> thinking_enabled;
  /// How an unknown thinking flag is written: left out (the session
  /// service's form), or as null (the form of the agents' session-control
  /// setters, whose remote clients expect the key).
  bool thinking_null_when_unknown = false;
  /// The work item's stored collaboration mode; left out when none.
  std::optional<std::string> collaboration_mode;
  /// The work item's status text ("stopped", ...); left out when it did not load.
  std::optional<std::string> status;
  /// The live process's MCP servers as (name, status); left out without a live process.
  std::optional<std::vector<std::pair<std::string, std::string>>> mcp_servers;
};

/// The message: "type" "session_settings", "session_id", "agent_id",
/// "models" (the agent's cached model list), "current_model" (null when
/// absent), "permission_mode", "collaboration_mode", "thinking_enabled" (see
/// `thinking_null_when_unknown`),
/// "reasoning_effort" (always, empty text included), "status",
/// "mcp_servers" ({"name", "status"} objects), "supports_composer_context"
/// and "supports_steer_attachments" (both true), in this order; the optional
/// members are left out when unset.
std::string session_settings_message(const SessionSettingsSnapshot& snapshot);

/// Sends the session's settings as one raw text frame on the relay link,
/// unless `published` is given and does not hold the session id (then
/// nothing is sent); a send failure is logged at warning level (target
/// `tavrin_engine::services::session_service`) "Failed to send
/// session_settings to relay: {}" and not returned. Without a set,
/// every session is published, as the event push does without one.
void send_session_settings_to_relay(const PushableWorkItems* published, SharedRelayConnection& relay,
                                    const SessionSettingsSnapshot& snapshot);

}  // namespace tavrin::engine::cloud
