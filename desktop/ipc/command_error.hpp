#pragma once

// The error object of the front end's commands, tagged by `kind`, with the
// fields of its kind.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::sessions {
struct SessionServiceError;
}

namespace tavrin::desktop::ipc {

struct CommandError {
  enum class Kind { Internal, ValidationError, NotFound, InvalidState, AgentError, McpError, IoError };
  Kind kind = Kind::Internal;
  /// The message (NotFound: "{resource} not found: {id}").
  std::string message;
  /// ValidationError only: the argument at fault.
  std::optional<std::string> field;
  /// NotFound: what was looked for and its id.
  std::optional<std::string> resource;
  std::optional<std::string> id;
  /// InvalidState: the current state and the refused action.
  std::optional<std::string> current_state;
  std::optional<std::string> attempted_action;
  /// AgentError: the agent; AgentError and McpError: the code.
  std::optional<std::string> agent_id;
  std::optional<std::string> code_text;

  static CommandError internal(std::string message) { return {Kind::Internal, std::move(message)}; }
  static CommandError validation(std::string field, std::string message) {
    CommandError error{Kind::ValidationError, std::move(message)};
    error.field = std::move(field);
    return error;
  }
  static CommandError not_found(std::string resource, std::string id);
  static CommandError invalid_state(std::string current_state, std::string attempted_action,
                                    std::string message);
  static CommandError agent_error(std::string agent_id, std::string code, std::string message);
  static CommandError mcp_error(std::string code, std::string message);
  /// A failed file operation, with the system error's text; no path is sent.
  static CommandError io_error(std::string message) { return {Kind::IoError, std::move(message)}; }

  /// The one conversion of a session operation's error: each kind keeps its
  /// own fields; skills over their limit become a validation error on "context".
  static CommandError from_session_error(const engine::sessions::SessionServiceError& error);

  /// "internal", "validation_error", "not_found", "invalid_state", "agent_error", "mcp_error" or "io_error".
  std::string_view code() const;
  const std::string& display() const { return message; }
  /// `{"type": ..., <the kind's fields>}`.
  nlohmann::json to_json() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

}  // namespace tavrin::desktop::ipc
