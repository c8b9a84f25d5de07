#include "desktop/ipc/command_error.hpp"

#include <nlohmann/json.hpp>

#include "engine/sessions/session_service_error.hpp"

namespace tavrin::desktop::ipc {

CommandError CommandError::not_found(std::string resource, std::string id) {
  CommandError error{Kind::NotFound, resource + " not found: " + id};
  error.resource = std::move(resource);
  error.id = std::move(id);
  return error;
}

CommandError CommandError::invalid_state(std::string current_state, std::string attempted_action,
                                         std::string message) {
  CommandError error{Kind::InvalidState, std::move(message)};
  error.current_state = std::move(current_state);
  error.attempted_action = std::move(attempted_action);
  return error;
}

CommandError CommandError::agent_error(std::string agent_id, std::string code, std::string message) {
  CommandError error{Kind::AgentError, std::move(message)};
  error.agent_id = std::move(agent_id);
  error.code_text = std::move(code);
  return error;
}

CommandError CommandError::mcp_error(std::string code, std::string message) {
  CommandError error{Kind::McpError, std::move(message)};
  error.code_text = std::move(code);
  return error;
}

CommandError CommandError::from_session_error(const engine::sessions::SessionServiceError& error) {
  using Kind = engine::sessions::SessionServiceError::Kind;
  switch (error.kind) {
    case Kind::NotFound:
      return not_found(error.resource, error.id);
    case Kind::InvalidState:
      return invalid_state(error.current, error.operation, error.message);
    case Kind::Validation:
      return validation(error.field, error.message);
    case Kind::Agent:
      return agent_error(error.agent_id, error.agent_code, error.message);
    case Kind::Internal:
      return internal(error.message);
  }
  return internal(error.display());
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
    case Kind::McpError:
      return "mcp_error";
    case Kind::IoError:
      return "io_error";
  }
  return "internal";
}

nlohmann::json CommandError::to_json() const {
  nlohmann::json out = {{"type", std::string(code())}};
  switch (kind) {
    case Kind::NotFound:
      out["resource"] = resource.value_or("");
      out["id"] = id.value_or("");
      break;
    case Kind::InvalidState:
      out["current_state"] = current_state.value_or("");
      out["attempted_action"] = attempted_action.value_or("");
      out["message"] = message;
      break;
    case Kind::ValidationError:
      out["field"] = field.value_or("");
      out["message"] = message;
      break;
    case Kind::AgentError:
      out["agent_id"] = agent_id.value_or("");
      out["code"] = code_text.value_or("");
      out["message"] = message;
      break;
    case Kind::McpError:
      out["code"] = code_text.value_or("");
      out["message"] = message;
      break;
    case Kind::Internal:
    case Kind::IoError:
      out["message"] = message;
      break;
  }
  return out;
}

}  // namespace tavrin::desktop::ipc
