#pragma once

// The error object of the front end's commands, tagged by `kind`.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::sessions {
struct SessionServiceError;
}

namespace tavrin::desktop::ipc {

struct CommandError {
  enum class Kind { Internal, ValidationError, NotFound, InvalidState, AgentError };
  Kind kind = Kind::Internal;
  std::string message;
  /// ValidationError only: the argument at fault.
  std::optional<std::string> field;
  /// NotFound only: what was looked for ("work_item") and its id.
  std::optional<std::string> resource;
  std::optional<std::string> id;
  /// InvalidState only: the state found and the action refused.
  std::optional<std::string> current_state;
  std::optional<std::string> attempted_action;
  /// AgentError only: the agent and the snake_case failure code.
  std::optional<std::string> agent_id;
  std::optional<std::string> agent_code;

  static CommandError internal(std::string message) {
    return {Kind::Internal, std::move(message), std::nullopt};
  }
  static CommandError validation(std::string field, std::string message) {
    return {Kind::ValidationError, std::move(message), std::move(field)};
  }
  /// `message` is "{resource} not found: {id}".
  static CommandError not_found(std::string resource, std::string id);
  static CommandError invalid_state(std::string current_state, std::string attempted_action,
                                    std::string message);
  static CommandError agent_error(std::string agent_id, std::string code, std::string message);
  /// The session service's error as the kind of the same name, its fields
  /// copied (an agent failure carries no details).
  static CommandError from_session_error(const engine::sessions::SessionServiceError& error);

  /// "internal", "validation_error", "not_found", "invalid_state" or "agent_error".
  std::string_view code() const;
  const std::string& display() const { return message; }
  /// `{"kind": ..., "message": ...}` with the kind's own fields: `field`;
  /// `resource` and `id`; `current_state` and `attempted_action`; `agent_id`
  /// and `code`.
  nlohmann::json to_json() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

}  // namespace tavrin::desktop::ipc
