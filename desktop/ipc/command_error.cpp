#include "desktop/ipc/command_error.hpp"

#include <nlohmann/json.hpp>

#include "engine/sessions/session_service_error.hpp"

namespace tavrin::desktop::ipc {

CommandError CommandError::not_found(std::string resource, std::string id) {
  CommandError error{Kind::NotFound, resource + " not found: " + id, std::nullopt};
  error.resource = std::move(resource);
  error.id = std::move(id);
  return error;
}

CommandError CommandError::invalid_state(std::string current_state, std::string attempted_action,
                                         std::string message) {
  CommandError error{Kind::InvalidState, std::move(message), std::nullopt};
  error.current_state = std::move(current_state);
  error.attempted_action = std::move(attempted_action);
  return error;
}

CommandError CommandError::agent_error(std::string agent_id, std::string code, std::string message) {
  CommandError error{Kind::AgentError, std::move(message), std::nullopt};
  error.agent_id = std::move(agent_id);
  error.agent_code = std::move(code);
  return error;
}

CommandError CommandError::from_session_error(const engine::sessions::SessionServiceError& error) {
  using Source = engine::sessions::SessionServiceError::Kind;
  switch (error.kind) {
    case Source::NotFound:
      return not_found(error.resource, error.id);
    case Source::InvalidState:
      return invalid_state(error.current, error.operation, error.message);
    case Source::Validation:
      return validation(error.field, error.message);
    case Source::Agent:
      return agent_error(error.agent_id, error.agent_code, error.message);
    case Source::Internal:
      break;
  }
  return internal(error.message);
}

std::string_view CommandError::code() const {
  switch (kind) {
    case Kind::Internal:
      return "internal";
    case Kind::ValidationError:
      return "validation_error";
    case Kind::NotFound:
      return "not_found";
    case Kind::InvalidState:
      return "invalid_state";
    case Kind::AgentError:
      return "agent_error";
  }
  return "internal";
}

nlohmann::json CommandError::to_json() const {
  nlohmann::json out = {{"kind", std::string(code())}, {"message", message}};
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  put("field", field);
  put("resource", resource);
  put("id", id);
  put("current_state", current_state);
  put("attempted_action", attempted_action);
  put("agent_id", agent_id);
  put("code", agent_code);
  return out;
}

}  // namespace tavrin::desktop::ipc
