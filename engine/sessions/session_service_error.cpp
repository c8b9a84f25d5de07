#include "engine/sessions/session_service_error.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::sessions {

SessionServiceError SessionServiceError::not_found(std::string resource, std::string id) {
  SessionServiceError error;
  error.kind = Kind::NotFound;
  error.text = resource + " not found: " + id;
  error.resource = std::move(resource);
  error.id = std::move(id);
  return error;
}

SessionServiceError SessionServiceError::invalid_state(std::string current, std::string operation,
                                                       std::string message) {
  SessionServiceError error;
  error.kind = Kind::InvalidState;
  error.current = std::move(current);
  error.operation = std::move(operation);
  error.text = message;
  error.message = std::move(message);
  return error;
}

SessionServiceError SessionServiceError::validation(std::string field, std::string message) {
  SessionServiceError error;
  error.kind = Kind::Validation;
  error.text = "Validation error for " + field + ": " + message;
  error.field = std::move(field);
  error.message = std::move(message);
  return error;
}

SessionServiceError SessionServiceError::agent(std::string agent_id, std::string code, std::string message) {
  SessionServiceError error;
  error.kind = Kind::Agent;
  error.agent_id = std::move(agent_id);
  error.agent_code = std::move(code);
  error.text = message;
  error.message = std::move(message);
  return error;
}

SessionServiceError SessionServiceError::internal(std::string message) {
  SessionServiceError error;
  error.kind = Kind::Internal;
  error.text = "Internal error: " + message;
  error.message = std::move(message);
  return error;
}

SessionServiceError SessionServiceError::from_core_error(const core::CoreError& error) {
  if (error.kind() == core::CoreError::Kind::WorkItemNotFound) return not_found("work_item", error.payload());
  return internal(error.display());
}

std::string_view SessionServiceError::code() const {
  switch (kind) {
    case Kind::NotFound:
      return "not_found";
    case Kind::InvalidState:
      return "invalid_state";
    case Kind::Validation:
      return "validation_error";
    case Kind::Agent:
      return "agent_error";
    case Kind::Internal:
      return "internal";
  }
  return "internal";
}

nlohmann::json SessionServiceError::details() const {
  switch (kind) {
    case Kind::NotFound:
      return {{"kind", resource}, {"id", id}};
    case Kind::InvalidState:
      return {{"current", current}, {"operation", operation}};
    case Kind::Validation:
      return {{"field", field}};
    case Kind::Agent:
      return {{"agent_id", agent_id}, {"code", agent_code}};
    case Kind::Internal:
      break;
  }
  return nlohmann::json::object();
}

}  // namespace tavrin::engine::sessions
