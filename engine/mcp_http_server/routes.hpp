#pragma once

// The route families that the route table hands requests to. Each writes
// exactly one reply (or returns a held prompt) and keeps no state between
// requests. All are synchronous and may block on files and child processes;
// the connection runs them on the blocking pool.

#include "engine/mcp_http_server/http_request.hpp"
#include "engine/mcp_http_server/reply.hpp"
#include "engine/mcp_http_server/route_table.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerContext;

/// POST /permission: decided by rule, or held until the user decides.
RouteOutcome handle_permission_route(ServerContext& server, const RawRequest& request);
/// POST /question and POST /batch_question: held until the user answers.
RouteOutcome handle_question_route(ServerContext& server, const RawRequest& request, bool batch);

/// POST /internal/mcp/exchange-bootstrap.
Reply handle_exchange_bootstrap(ServerContext& server, const RawRequest& request);
/// POST /internal/mcp/ready.
Reply handle_mcp_ready(ServerContext& server, const RawRequest& request);

/// POST /terminal-hooks/... (only /terminal-hooks/agent-event exists).
Reply handle_agent_hook(ServerContext& server, const RawRequest& request);
/// POST /terminals/...
Reply handle_terminal_routes(ServerContext& server, const RawRequest& request);
/// POST /projects/...
Reply handle_project_routes(ServerContext& server, const RawRequest& request);
/// POST /hosts/list.
Reply handle_hosts_list(ServerContext& server, const RawRequest& request,
                        const std::optional<engine::sessions::McpPrincipal>& principal);
/// POST /hosts/projects/list.
Reply handle_host_projects_list(ServerContext& server, const RawRequest& request,
                                const std::optional<engine::sessions::McpPrincipal>& principal);
/// POST /worktrees/...
Reply handle_worktree_routes(ServerContext& server, const RawRequest& request);
/// POST /emulator/...
Reply handle_emulator_request(ServerContext& server, const RawRequest& request);
/// POST /ide/...
Reply handle_ide_request(ServerContext& server, const RawRequest& request);

}  // namespace tavrin::engine::mcp_http_server
