#include "engine/mcp_http_server/caller_checks.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::mcp_http_server {

Result<sessions::CheckedCaller, McpAuthError> check_caller_matches_capability(
    const std::optional<sessions::McpPrincipal>& principal,
    const std::optional<sessions::CallerIdentity>& claimed) {
  if (principal && std::holds_alternative<sessions::OperatorPrincipal>(*principal))
    return sessions::CheckedCaller{};
  if (!claimed) return unexpected(McpAuthError::caller_required());
  if (!principal) return unexpected(McpAuthError::forbidden("missing or invalid MCP capability token"));
  const auto& capability = std::get<sessions::CapabilityPrincipal>(*principal);
  if (capability.work_item_id == claimed->session_id && capability.assistant_id == claimed->assistant_id) {
    return sessions::CheckedCaller{*claimed};
  }
  return unexpected(McpAuthError::forbidden("caller identity does not match the MCP capability token"));
}

Result<std::optional<sessions::CallerIdentity>, McpAuthError> read_caller_member(const nlohmann::json& body) {
  if (!body.is_object()) return std::optional<sessions::CallerIdentity>{};
  auto it = body.find("caller");
  if (it == body.end() || it->is_null()) return std::optional<sessions::CallerIdentity>{};
  auto caller = core::read_json_value<sessions::CallerIdentity>(*it);
  if (!caller) return unexpected(McpAuthError::invalid_request(caller.error().display()));
  return std::optional<sessions::CallerIdentity>{std::move(*caller)};
}

Result<sessions::CheckedCaller, McpAuthError> read_caller_identity(
    const nlohmann::json& body, const std::optional<sessions::McpPrincipal>& principal) {
  auto claimed = read_caller_member(body);
  if (!claimed) return unexpected(std::move(claimed.error()));
  return check_caller_matches_capability(principal, *claimed);
}

}  // namespace tavrin::engine::mcp_http_server
