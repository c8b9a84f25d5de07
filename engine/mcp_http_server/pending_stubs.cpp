#include "engine/mcp_http_server/routes.hpp"

namespace tavrin::engine::mcp_http_server {

Reply handle_agent_hook(ServerContext&, const RawRequest&) { return not_available_response("x"); }
Reply handle_terminal_routes(ServerContext&, const RawRequest&) { return not_available_response("x"); }
Reply handle_project_routes(ServerContext&, const RawRequest&) { return not_available_response("x"); }
Reply handle_hosts_list(ServerContext&, const RawRequest&, const std::optional<McpPrincipal>&) {
  return not_available_response("x");
}
Reply handle_host_projects_list(ServerContext&, const RawRequest&, const std::optional<McpPrincipal>&) {
  return not_available_response("x");
}
Reply handle_worktree_routes(ServerContext&, const RawRequest&) { return not_available_response("x"); }
Reply handle_emulator_request(ServerContext&, const RawRequest&) { return not_available_response("x"); }
Reply handle_ide_request(ServerContext&, const RawRequest&) { return not_available_response("x"); }

}  // namespace tavrin::engine::mcp_http_server
