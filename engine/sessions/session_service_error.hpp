#pragma once

// The error of the session service's operations (launch, send, stop, ...).
// Towards the front end it becomes the IPC error kinds `not_found`,
// `invalid_state`, `validation_error`, `agent_error` and `internal`.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/core_error.hpp"

namespace tavrin::engine::sessions {

struct SessionServiceError {
  enum class Kind { NotFound, InvalidState, Validation, Agent, Internal };

  Kind kind = Kind::Internal;
  /// NotFound: what was looked for ("work_item") and its id.
  std::string resource;
  std::string id;
  /// InvalidState: the current status text and the operation refused.
  std::string current;
  std::string operation;
  /// Validation: the field at fault.
  std::string field;
  /// Agent: the agent id and the snake_case code ("unknown_agent", ...).
  std::string agent_id;
  std::string agent_code;
  /// The message of every kind but NotFound.
  std::string message;
  /// The display text.
  std::string text;

  /// "{kind} not found: {id}".
  static SessionServiceError not_found(std::string resource, std::string id);
  /// Displays its message alone.
  static SessionServiceError invalid_state(std::string current, std::string operation, std::string message);
  /// "Validation error for {field}: {message}".
  static SessionServiceError validation(std::string field, std::string message);
  /// Displays its message alone.
  static SessionServiceError agent(std::string agent_id, std::string code, std::string message);
  /// "Internal error: {message}".
  static SessionServiceError internal(std::string message);
  /// A missing work item becomes not found (`work_item`, id); any other
  /// error keeps its display text as an internal error's message.
  static SessionServiceError from_core_error(const core::CoreError& error);

  /// "not_found", "invalid_state", "validation_error", "agent_error" or "internal".
  std::string_view code() const;
  const std::string& display() const { return text; }
  /// The kind's fields: {kind, id}, {current, operation}, {field},
  /// {agent_id, code}; an empty object for internal errors.
  nlohmann::json details() const;

  friend bool operator==(const SessionServiceError&, const SessionServiceError&) = default;
};

}  // namespace tavrin::engine::sessions
