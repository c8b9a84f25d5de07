#include "engine/mcp_http_server/route_table.hpp"

#include <array>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/text.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

constexpr std::array<std::string_view, 17> kOrchestrationPaths = {
    "/orchestration/runs/create",     "/orchestration/runs/list",        "/orchestration/runs/show",
    "/orchestration/runs/close",      "/orchestration/runs/reset",       "/orchestration/tasks/create",
    "/orchestration/tasks/update",    "/orchestration/tasks/list",       "/orchestration/tasks/show",
    "/orchestration/tasks/dep-add",   "/orchestration/tasks/dep-remove", "/orchestration/dispatches/list",
    "/orchestration/dispatches/show", "/orchestration/gates/create",     "/orchestration/gates/resolve",
    "/orchestration/gates/withdraw",  "/orchestration/gates/list",
};

constexpr std::array<std::string_view, 34> kOperatorPaths = {
    "/assistant/sessions/list",
    "/assistant/sessions/status",
    "/assistant/sessions/create",
    "/assistant/sessions/send-message",
    "/assistant/sessions/steer",
    "/assistant/sessions/interrupt",
    "/assistant/sessions/stop",
    "/assistant/sessions/events",
    "/assistant/sessions/pending-actions",
    "/assistant/sessions/approve",
    "/assistant/sessions/deny",
    "/assistant/sessions/answer",
    "/assistant/sessions/rename",
    "/assistant/sessions/archive",
    "/assistant/sessions/unarchive",
    "/assistant/sessions/set-model",
    "/assistant/sessions/set-permission-mode",
    "/assistant/sessions/set-collaboration-mode",
    "/assistant/sessions/set-reasoning-effort",
    "/tasks/list",
    "/tasks/get",
    "/tasks/create",
    "/tasks/update",
    "/tasks/move-status",
    "/tasks/assign",
    "/tasks/archive",
    "/tasks/work-log",
    "/tasks/link-session",
    "/tasks/attach-worktree",
    "/boards/list",
    "/boards/members/list",
    "/hosts/list",
    "/assistant/sessions/inbox/check",
    "/assistant/sessions/inbox/ack",
};

constexpr std::array<std::string_view, 5> kChannelPaths = {
    "/channels/post", "/channels/read", "/channels/download-attachment", "/channels/react", "/channels/list"};

constexpr std::array<std::string_view, 13> kTaskProviderPaths = {
    "/task-providers/sources",     "/task-providers/containers", "/task-providers/list",
    "/task-providers/get",         "/task-providers/search",     "/task-providers/statuses",
    "/task-providers/transitions", "/task-providers/comments",   "/task-providers/create",
    "/task-providers/update",      "/task-providers/transition", "/task-providers/comment",
    "/task-providers/start-work"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto item : list) {
    if (item == value) return true;
  }
  return false;
}

bool principal_path(std::string_view path) {
  return path.starts_with("/assistant/sessions/") || path.starts_with("/tasks/") ||
         path.starts_with("/boards/") || path.starts_with("/hosts/") || path.starts_with("/orchestration/");
}

// The capability of the bearer token, when there is one.
std::optional<engine::sessions::launch::McpCapability> lookup_capability(
    const ServerContext& server, const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  return server.capabilities->authenticate(*token);
}

}  // namespace

bool is_operator_allowed_path(std::string_view path) {
  return contains(kOperatorPaths, path) || contains(kOrchestrationPaths, path);
}

bool is_orchestration_route(std::string_view method, std::string_view path) {
  return method == "POST" && contains(kOrchestrationPaths, path);
}

bool is_channel_route(std::string_view head) {
  auto line = parse_request_line(head);
  if (!line || line->method != "POST") return false;
  auto path = line->path.substr(0, line->path.find('?'));
  return contains(kChannelPaths, path);
}

bool is_task_provider_route(std::string_view path) {
  return contains(kTaskProviderPaths, path);
}

std::optional<Reply> health_reply(const ServerContext& server, std::string_view head) {
  if (!head.starts_with("GET ")) return std::nullopt;
  auto line = split_method_and_path(head);
  if (line.method != "GET" || line.path != "/health") return std::nullopt;
  std::string host_id = server.host_id();
  nlohmann::json id = core::trim(host_id).empty() ? nlohmann::json(nullptr) : nlohmann::json(host_id);
  const std::string body = core::dump_json(nlohmann::json{{"data", {{"host_id", id}}}});
  return Reply{200, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n{}: {}\r\nConnection: "
                                "close\r\nContent-Length: {}\r\n\r\n{}",
                                "x-tavrin-engine", "tavrin-engine-mcp/1", body.size(), body)};
}

std::optional<engine::sessions::McpPrincipal> resolve_principal(const ServerContext& server,
                                                                const std::optional<std::string>& token) {
  if (!token || token->empty()) return std::nullopt;
  if (engine::sessions::launch::constant_time_equals(*token, server.operator_token()))
    return engine::sessions::McpPrincipal{engine::sessions::OperatorPrincipal{}};
  if (auto capability = server.capabilities->authenticate(*token)) {
    return engine::sessions::McpPrincipal{
        engine::sessions::CapabilityPrincipal{capability->work_item_id, capability->assistant_id}};
  }
  return std::nullopt;
}

Result<void, McpAuthError> operator_guard(std::string_view method, std::string_view path,
                                          std::string_view body) {
  if (!core::trim(body).empty()) {
    auto value = core::parse_json_value(body);
    if (!value) {
      return unexpected(McpAuthError::invalid_request(
          fmt::format("request body must be a JSON object: {}", value.error().display())));
    }
    if (!value->is_object())
      return unexpected(McpAuthError::invalid_request("request body must be a JSON object"));
    if (value->contains("caller")) {
      return unexpected(McpAuthError::invalid_request("operator requests must not include a caller key"));
    }
    if (path.starts_with("/tasks/") || path.starts_with("/boards/")) {
      auto it = value->find("caller_assistant_id");
      if (it != value->end() && !it->is_null()) {
        return unexpected(
            McpAuthError::invalid_request("operator requests must not claim caller_assistant_id"));
      }
    }
  }
  if (method != "POST" || !is_operator_allowed_path(path)) {
    return unexpected(McpAuthError::forbidden(
        fmt::format("operator credential is not authorized for {} {}", method, path)));
  }
  return {};
}

AssistantRouteClass assistant_route_class(std::string_view head) {
  static constexpr std::array<std::string_view, 8> kRequired = {
      "POST /assistant/channel/read",   "POST /assistant/channel/search", "POST /assistant/memory/remember",
      "POST /assistant/memory/journal", "POST /assistant/memory/recall",  "POST /assistant/memory/forget",
      "POST /assistant/routines/",      "POST /assistant/heartbeat"};
  for (auto prefix : kRequired) {
    if (head.starts_with(prefix)) return AssistantRouteClass::Required;
  }
  if (head.starts_with("POST /assistant/notification")) return AssistantRouteClass::Optional;
  return AssistantRouteClass::None;
}

Result<std::string, Reply> bind_assistant_caller(const ServerContext& server,
                                                 const std::optional<std::string>& token,
                                                 std::string_view body, AssistantRouteClass route_class) {
  auto capability = lookup_capability(server, token);
  std::optional<std::string> caller_assistant;
  if (capability) caller_assistant = capability->assistant_id;
  const Reply unauthorized = respond_error(401, "unauthorized", "unauthorized");
  if (route_class == AssistantRouteClass::Required && !caller_assistant) return unexpected(unauthorized);
  auto value = core::parse_json_value(body);
  if (!value || !value->is_object()) {
    return unexpected(respond_error(400, "invalid_request", "request body must be a JSON object"));
  }
  auto it = value->find("assistant_id");
  if (it != value->end() && it->is_string() && !core::trim(it->get_ref<const std::string&>()).empty()) {
    if (!caller_assistant) return unexpected(unauthorized);
    if (it->get_ref<const std::string&>() != *caller_assistant) {
      return unexpected(respond_error(403, "assistant_mismatch",
                                      "assistant_id does not match the calling assistant session"));
    }
  } else if (caller_assistant) {
    (*value)["assistant_id"] = *caller_assistant;
  }
  return core::dump_json(*value);
}

namespace {

// A request that has passed the gate: who calls, and the body to hand on.
struct Admitted {
  ServerContext& server;
  const RawRequest& request;
  RequestLine line;
  std::optional<std::string> token;
  std::optional<engine::sessions::McpPrincipal> principal;
  /// The body after the assistant caller binding (else the request's body).
  std::string body;

  std::string_view head() const { return request.head; }

  // Serves the request through the family registered for `row`, or says that there is none.
  RouteOutcome family(RouteFamily row, std::string_view name) const {
    auto it = server.host.families.find(row);
    if (it == server.host.families.end() || !it->second) {
      return not_available_response(fmt::format("the {} route family", name));
    }
    return it->second(server, FamilyRequest{request, token, principal, body});
  }
};

// The credential checks, run before any route works on the request: the
// bearer token's principal, the operator allowlist and the assistant caller
// binding. The refusal reply when one of them fails.
Result<Admitted, Reply> admit(ServerContext& server, const RawRequest& request) {
  Admitted admitted{server,
                    request,
                    split_method_and_path(request.head),
                    engine::sessions::launch::read_bearer_token(request.head),
                    std::nullopt,
                    request.body};
  if (principal_path(admitted.line.path)) admitted.principal = resolve_principal(server, admitted.token);
  if (admitted.principal &&
      std::holds_alternative<engine::sessions::OperatorPrincipal>(*admitted.principal)) {
    if (auto guarded = operator_guard(admitted.line.method, admitted.line.path, request.body); !guarded) {
      return unexpected(auth_error_response(guarded.error()));
    }
  }
  const auto assistant_class = assistant_route_class(request.head);
  if (assistant_class != AssistantRouteClass::None) {
    auto bound = bind_assistant_caller(server, admitted.token, request.body, assistant_class);
    if (!bound) return unexpected(std::move(bound.error()));
    admitted.body = std::move(*bound);
  }
  return admitted;
}

// ---- what a row matches ----

struct Match {
  enum class Kind { HeadPrefix, PostPath, Test };
  Kind kind;
  std::string_view text;
  bool (*test)(const Admitted&) = nullptr;
};

// The head starts with `prefix` (method, space, path prefix).
constexpr Match head(std::string_view prefix) {
  return {Match::Kind::HeadPrefix, prefix};
}
// POST and exactly `path`.
constexpr Match post(std::string_view path) {
  return {Match::Kind::PostPath, path};
}
// Whatever `test` says.
constexpr Match when(bool (*test)(const Admitted&)) {
  return {Match::Kind::Test, {}, test};
}

bool matches(const Match& match, const Admitted& request) {
  switch (match.kind) {
    case Match::Kind::HeadPrefix:
      return request.head().starts_with(match.text);
    case Match::Kind::PostPath:
      return request.line.method == "POST" && request.line.path == match.text;
    case Match::Kind::Test:
      return match.test(request);
  }
  return false;
}

bool channel_post(const Admitted& request) {
  return is_channel_route(request.head());
}

bool task_provider_post(const Admitted& request) {
  auto path = parse_post_path(request.head());
  return path && is_task_provider_route(*path);
}

// Any method under /orchestration/: without a token it is refused here; with
// one, only an orchestration route matches and anything else falls through.
bool orchestration_path(const Admitted& request) {
  return request.line.path.starts_with("/orchestration/") &&
         (!request.token || is_orchestration_route(request.line.method, request.line.path));
}

// ---- how a row serves ----

// A handler gets the admitted request and the name of its row's family.
using Serve = RouteOutcome (*)(const Admitted& request, std::string_view family);

template <RouteFamily Row>
RouteOutcome registered(const Admitted& request, std::string_view family) {
  return request.family(Row, family);
}

RouteOutcome batch_question(const Admitted& request, std::string_view) {
  return handle_question_route(request.server, request.request, true);
}
RouteOutcome question(const Admitted& request, std::string_view) {
  return handle_question_route(request.server, request.request, false);
}
RouteOutcome emulator(const Admitted& request, std::string_view) {
  return handle_emulator_request(request.server, request.request);
}
RouteOutcome ide(const Admitted& request, std::string_view) {
  return handle_ide_request(request.server, request.request);
}
RouteOutcome worktrees(const Admitted& request, std::string_view) {
  return handle_worktree_routes(request.server, request.request);
}
RouteOutcome projects(const Admitted& request, std::string_view) {
  return handle_project_routes(request.server, request.request);
}
RouteOutcome terminal_hooks(const Admitted& request, std::string_view) {
  return handle_agent_hook(request.server, request.request);
}
RouteOutcome terminals(const Admitted& request, std::string_view) {
  return handle_terminal_routes(request.server, request.request);
}
RouteOutcome hosts_list(const Admitted& request, std::string_view) {
  return handle_hosts_list(request.server, request.request, request.principal);
}
RouteOutcome host_projects_list(const Admitted& request, std::string_view) {
  return handle_host_projects_list(request.server, request.request, request.principal);
}
RouteOutcome orchestration(const Admitted& request, std::string_view family) {
  if (!request.token) return auth_error_response(McpAuthError::unauthorized());
  return request.family(RouteFamily::Orchestration, family);
}
RouteOutcome exchange_bootstrap(const Admitted& request, std::string_view) {
  return handle_exchange_bootstrap(request.server, request.request);
}
RouteOutcome mcp_ready(const Admitted& request, std::string_view) {
  return handle_mcp_ready(request.server, request.request);
}
// Schedules need an assistant session's capability, whoever the principal is.
RouteOutcome assistant_schedules(const Admitted& request, std::string_view family) {
  if (!lookup_capability(request.server, request.token)) {
    return respond_error(401, "unauthorized", "unauthorized");
  }
  return request.family(RouteFamily::AssistantSchedules, family);
}
RouteOutcome permission(const Admitted& request, std::string_view) {
  return handle_permission_route(request.server, request.request);
}

// ---- the table ----

struct RouteRow {
  Match match;
  std::string_view family;
  Serve serve;
};

// In matching order: the first row that matches serves the request. Order
// matters where one row's match covers another's (/question after
// /batch_question, the assistant channel before the channels).
constexpr RouteRow kRoutes[] = {
    {head("POST /batch_question"), "questions", batch_question},
    {head("POST /question"), "questions", question},
    {head("POST /assistant/channel/read"), "assistant channel", registered<RouteFamily::AssistantChannel>},
    {head("POST /assistant/channel/send"), "assistant channel", registered<RouteFamily::AssistantChannel>},
    {head("POST /assistant/channel/search"), "assistant channel", registered<RouteFamily::AssistantChannel>},
    {when(channel_post), "channels", registered<RouteFamily::Channels>},
    {head("POST /boards/list"), "boards", registered<RouteFamily::Boards>},
    {head("POST /boards/members/list"), "boards", registered<RouteFamily::Boards>},
    {head("POST /labels/list"), "labels", registered<RouteFamily::Labels>},
    {head("POST /task-groups/list"), "task groups", registered<RouteFamily::TaskGroups>},
    {head("POST /whoami"), "account identity", registered<RouteFamily::Whoami>},
    {head("POST /emulator/"), "emulator", emulator},
    {head("POST /ide/"), "ide", ide},
    {head("POST /computer/"), "computer-use", registered<RouteFamily::ComputerUse>},
    {when(task_provider_post), "task-provider", registered<RouteFamily::TaskProviders>},
    {head("POST /worktrees/"), "worktrees", worktrees},
    {head("POST /projects/"), "projects", projects},
    {head("POST /terminal-hooks/"), "terminal hooks", terminal_hooks},
    {head("POST /terminals/"), "terminals", terminals},
    {head("POST /tasks/list"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/get"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/create"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/update"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/move-status"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/assign"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/archive"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/work-log"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/link-session"), "organisation tasks", registered<RouteFamily::Tasks>},
    {head("POST /tasks/attach-worktree"), "organisation tasks", registered<RouteFamily::Tasks>},
    {post("/hosts/list"), "hosts", hosts_list},
    {post("/hosts/projects/list"), "hosts", host_projects_list},
    {when(orchestration_path), "orchestration", orchestration},
    {head("POST /internal/mcp/exchange-bootstrap"), "bootstrap", exchange_bootstrap},
    {head("POST /internal/mcp/ready"), "bootstrap", mcp_ready},
    {head("POST /assistant/sessions/"), "assistant sessions", registered<RouteFamily::AssistantSessions>},
    {head("POST /assistant/agents/list"), "assistant agents", registered<RouteFamily::AssistantAgents>},
    {head("POST /assistant/projects/list"), "assistant projects", registered<RouteFamily::AssistantProjects>},
    {head("POST /assistant/schedules/"), "assistant schedules", assistant_schedules},
    {head("POST /assistant/memory/remember"), "assistant memory", registered<RouteFamily::AssistantMemory>},
    {head("POST /assistant/memory/journal"), "assistant memory", registered<RouteFamily::AssistantMemory>},
    {head("POST /assistant/memory/recall"), "assistant memory", registered<RouteFamily::AssistantMemory>},
    {head("POST /assistant/memory/forget"), "assistant memory", registered<RouteFamily::AssistantMemory>},
    {head("POST /assistant/routines/"), "assistant routines", registered<RouteFamily::AssistantRoutines>},
    {head("POST /assistant/heartbeat"), "assistant heartbeat", registered<RouteFamily::AssistantHeartbeat>},
    {post("/feedback/submit"), "feedback", registered<RouteFamily::Feedback>},
    {head("POST /assistant/notification"), "assistant notification",
     registered<RouteFamily::AssistantNotification>},
    {head("POST /permission"), "permission", permission},
};

}  // namespace

RouteOutcome route_request(ServerContext& server, const RawRequest& request) {
  if (auto health = health_reply(server, request.head)) return std::move(*health);
  auto admitted = admit(server, request);
  if (!admitted) return std::move(admitted.error());
  for (const auto& row : kRoutes) {
    if (matches(row.match, *admitted)) return row.serve(*admitted, row.family);
  }
  return not_found_reply();
}

Reply permission_decision_reply(const std::optional<engine::prompts::PermissionAction>& decision) {
  if (!decision) return respond_error(410, "permission_cancelled", "Permission request was cancelled");
  const std::string body =
      fmt::format(R"({{"action":"{}"}})", engine::prompts::permission_action_name(*decision));
  return Reply{200, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: "
                                "close\r\nContent-Length: {}\r\n\r\n{}",
                                body.size(), body)};
}

Reply question_answer_reply(const std::optional<std::string>& answer, bool batch) {
  if (!answer) {
    return respond_error(410, "question_cancelled",
                         batch ? "Batch question request was cancelled" : "Question request was cancelled");
  }
  return json_response(200, nlohmann::json{{batch ? "answers" : "answer", *answer}});
}

}  // namespace tavrin::engine::mcp_http_server
