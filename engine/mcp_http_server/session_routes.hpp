#pragma once

// The `/assistant/sessions/` family of the loopback server: the sub-router
// that picks one of the twenty-six session routes by the start of the request
// line, the route bodies of the list, status, events and create routes, and
// the error replies the session and orchestration routes share. Each route
// reads its body, binds the caller to the request's credential, chooses the
// host, hands the work to one session-control operation and writes one reply.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/mcp_http_server/reply.hpp"
#include "engine/mcp_http_server/route_table.hpp"

namespace tavrin::core {
struct WorkItemFull;
}  // namespace tavrin::core

namespace tavrin::engine::sessions {
struct SessionControlError;
}  // namespace tavrin::engine::sessions

namespace tavrin::engine::mcp_http_server {

struct ServerContext;
struct ServerHost;

/// The log target of every route of this family.
inline constexpr std::string_view kSessionRoutesTarget = "tavrin_engine::mcp_http_server";

/// Most rows a capability caller gets from the session list.
inline constexpr std::uint32_t kMaxListedSessions = 500;
/// Rows of the session list when the body names no limit.
inline constexpr std::uint32_t kDefaultListedSessions = 50;

/// The sessions sub-router: runs the route whose "POST /assistant/sessions/"
/// text the head begins with; 404 `not_found` "unknown sessions sub-route"
/// when none does.
RouteOutcome handle_sessions_route(ServerContext& server, const FamilyRequest& request);

/// The session-control error reply: status, code and display text by
/// variant; with `details`, a retry-start failure carries its session ids.
Reply respond_session_control_error(const engine::sessions::SessionControlError& error, bool details = false);

/// The 501 reply of an orchestration operation: the orchestration service
/// is not built on this host yet.
Reply respond_orchestration_not_available();

/// POST /assistant/sessions/list.
Reply list_sessions_route(ServerContext& server, const FamilyRequest& request);
/// POST /assistant/sessions/status.
Reply session_status_route(ServerContext& server, const FamilyRequest& request);
/// POST /assistant/sessions/events.
Reply session_events_route(ServerContext& server, const FamilyRequest& request);
/// POST /assistant/sessions/create.
Reply create_session_route(ServerContext& server, const FamilyRequest& request);
/// POST /assistant/sessions/inbox/check.
Reply inbox_check_route(ServerContext& server, const FamilyRequest& request);
/// POST /assistant/sessions/inbox/ack.
Reply inbox_ack_route(ServerContext& server, const FamilyRequest& request);

/// The status view of one session: its stored fields, `has_process` true
/// exactly when a process description is given, and that description.
nlohmann::json write_session_status_view(const core::WorkItemFull& item,
                                         const std::optional<nlohmann::json>& process);

/// The orchestration family: the request checks every orchestration route
/// shares (JSON object body, owner selectors, caller), then the
/// orchestration service's "not available".
RouteOutcome handle_orchestration_route(ServerContext& server, const FamilyRequest& request);

/// Registers the families this engine serves itself (sessions,
/// orchestration, the agent and project lists) for the rows the host left
/// without a handler.
void install_engine_route_families(ServerHost& host);

}  // namespace tavrin::engine::mcp_http_server
