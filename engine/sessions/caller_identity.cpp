#include "engine/sessions/caller_identity.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::sessions {

Result<CheckedCaller, mcp_http_server::McpAuthError> check_caller_matches_capability(
    const std::optional<McpPrincipal>& principal, const std::optional<CallerIdentity>& claimed) {
  if (principal && std::holds_alternative<OperatorPrincipal>(*principal)) return CheckedCaller{};
  if (!claimed) return unexpected(mcp_http_server::McpAuthError::caller_required());
  if (!principal)
    return unexpected(mcp_http_server::McpAuthError::forbidden("missing or invalid MCP capability token"));
  const auto& capability = std::get<CapabilityPrincipal>(*principal);
  if (capability.work_item_id == claimed->session_id && capability.assistant_id == claimed->assistant_id) {
    return CheckedCaller{*claimed};
  }
  return unexpected(
      mcp_http_server::McpAuthError::forbidden("caller identity does not match the MCP capability token"));
}

Result<std::optional<CallerIdentity>, mcp_http_server::McpAuthError> read_caller_member(
    const nlohmann::json& body) {
  if (!body.is_object()) return std::optional<CallerIdentity>{};
  auto it = body.find("caller");
  if (it == body.end() || it->is_null()) return std::optional<CallerIdentity>{};
  auto caller = core::read_json_value<CallerIdentity>(*it);
  if (!caller) return unexpected(mcp_http_server::McpAuthError::invalid_request(caller.error().display()));
  return std::optional<CallerIdentity>{std::move(*caller)};
}

Result<CheckedCaller, mcp_http_server::McpAuthError> read_caller_identity(
    const nlohmann::json& body, const std::optional<McpPrincipal>& principal) {
  auto claimed = read_caller_member(body);
  if (!claimed) return unexpected(std::move(claimed.error()));
  return check_caller_matches_capability(principal, *claimed);
}

}  // namespace tavrin::engine::sessions
