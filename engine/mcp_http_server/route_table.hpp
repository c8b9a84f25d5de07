#pragma once

// Once a request is read, the gate decides who is calling and which route
// family answers: it serves the health check itself, resolves the bearer
// token into a principal for the families that share it, applies the
// operator allowlist and the assistant caller binding, then walks one fixed,
// ordered table whose first matching row serves the request. A request that
// matches no row gets the raw 404.
//
// Route families are plain synchronous functions run on the blocking pool;
// the ones that wait for the user (permission prompts, questions) return a
// held outcome that the connection awaits without holding a thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/mcp_http_server/approvals.hpp"
#include "engine/mcp_http_server/http_request.hpp"
#include "engine/mcp_http_server/reply.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/mcp_http_server/caller_checks.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerContext;

/// A permission request waiting for the user's decision.
struct HeldPermission {
  core::OneShotReceiver<engine::prompts::PermissionAction> decision;
  core::Uuid work_item_id;
};

/// A question waiting for the user's answer.
struct HeldQuestion {
  core::OneShotReceiver<std::string> answer;
  core::Uuid work_item_id;
  bool batch = false;
};

/// What a route produced: its reply, or a prompt to wait for.
using RouteOutcome = std::variant<Reply, HeldPermission, HeldQuestion, HeldApproval>;

/// The rows of the table served by route families of other parts of the
/// engine, which register a handler for their row on the server context.
enum class RouteFamily {
  AssistantChannel,
  Channels,
  Boards,
  Labels,
  TaskGroups,
  Whoami,
  ComputerUse,
  TaskProviders,
  Tasks,
  Orchestration,
  AssistantSessions,
  AssistantAgents,
  AssistantProjects,
  AssistantSchedules,
  AssistantMemory,
  AssistantRoutines,
  AssistantHeartbeat,
  Feedback,
  AssistantNotification,
};

/// What the gate hands a registered family.
struct FamilyRequest {
  const RawRequest& request;
  std::optional<std::string> token;
  std::optional<engine::sessions::McpPrincipal> principal;
  /// The body after the assistant caller binding (else the request's body).
  std::string body;
};

/// A registered family: writes exactly one reply (or returns a held prompt).
using FamilyHandler = std::function<RouteOutcome(ServerContext& server, const FamilyRequest& request)>;

/// The fixed health reply when the request is exactly "GET /health"; none
/// otherwise. Needs no credential and never blocks.
std::optional<Reply> health_reply(const ServerContext& server, std::string_view head);

/// The gate and the route table: everything after health. Blocking.
RouteOutcome route_request(ServerContext& server, const RawRequest& request);

/// The reply once a held permission request is decided (or cancelled: nullopt).
Reply permission_decision_reply(const std::optional<engine::prompts::PermissionAction>& decision);
/// The reply once a held question is answered (or cancelled: nullopt).
Reply question_answer_reply(const std::optional<std::string>& answer, bool batch);

// ---- the gate's pieces ----

/// The principal of a bearer token: the operator token (compared in constant
/// time), else a live capability; none otherwise.
std::optional<engine::sessions::McpPrincipal> resolve_principal(const ServerContext& server,
                                                                const std::optional<std::string>& token);

/// Checks an operator request: the body must be blank or a JSON object
/// without `caller` (and without a non-null `caller_assistant_id` on
/// /tasks/ and /boards/), and the method and path must be on the allowlist.
Result<void, McpAuthError> operator_guard(std::string_view method, std::string_view path,
                                          std::string_view body);

/// The 51 POST paths an operator may call.
bool is_operator_allowed_path(std::string_view path);

/// How a request is bound to its assistant caller.
enum class AssistantRouteClass { None, Required, Optional };
AssistantRouteClass assistant_route_class(std::string_view head);

/// The body to use after binding the assistant caller, or the refusal reply.
Result<std::string, Reply> bind_assistant_caller(const ServerContext& server,
                                                 const std::optional<std::string>& token,
                                                 std::string_view body, AssistantRouteClass route_class);

/// True for POST and one of the seventeen orchestration paths.
bool is_orchestration_route(std::string_view method, std::string_view path);
/// True for POST and a path, cut at its first "?", of the channels family.
bool is_channel_route(std::string_view head);
/// True for one of the thirteen task-provider paths.
bool is_task_provider_route(std::string_view path);

}  // namespace tavrin::engine::mcp_http_server
