// The seventeen /orchestration/ routes. The checks every route shares run
// here (a JSON object body, owner selectors only from the operator, the
// caller bound to the credential, one of the route paths); the runs, tasks,
// gates and dispatches themselves belong to the orchestration service, which
// this build does not have yet.

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "engine/mcp_http_server/route_table.hpp"
#include "engine/mcp_http_server/session_routes.hpp"

namespace tavrin::engine::mcp_http_server {

RouteOutcome handle_orchestration_route(ServerContext&, const FamilyRequest& request) {
  auto value = core::parse_json_value(request.request.body);
  if (!value) return respond_error(400, "invalid_request", value.error().display());
  if (!value->is_object()) return respond_error(400, "invalid_request", "request body must be a JSON object");
  const bool capability =
      request.principal && std::holds_alternative<CapabilityPrincipal>(*request.principal);
  if (capability &&
      (value->contains("coordinator_work_item_id") || value->contains("on_behalf_of_work_item_id"))) {
    return auth_error_response(
        McpAuthError::invalid_request("session requests must not include operator owner selectors"));
  }
  if (auto caller = read_caller_identity(*value, request.principal); !caller) {
    return auth_error_response(caller.error());
  }
  const auto line = split_method_and_path(request.request.head);
  if (!is_orchestration_route(line.method, line.path)) {
    return respond_error(404, "not_found", "orchestration route not found");
  }
  return respond_orchestration_not_available();
}

}  // namespace tavrin::engine::mcp_http_server
