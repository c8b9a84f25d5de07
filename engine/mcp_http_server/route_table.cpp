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

// Serves a row through its registered family, or says that it has none.
struct Gate {
  ServerContext& server;
  const RawRequest& request;
  const std::optional<std::string>& token;
  const std::optional<engine::sessions::McpPrincipal>& principal;
  const std::string& body;

  RouteOutcome family(RouteFamily row, std::string_view name) const {
    auto it = server.host.families.find(row);
    if (it == server.host.families.end() || !it->second) {
      return not_available_response(fmt::format("the {} route family", name));
    }
    return it->second(server, FamilyRequest{request, token, principal, body});
  }
};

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

RouteOutcome route_request(ServerContext& server, const RawRequest& request) {
  const std::string_view head = request.head;
  if (auto health = health_reply(server, head)) return std::move(*health);

  const auto line = split_method_and_path(head);
  const auto token = engine::sessions::launch::read_bearer_token(head);

  std::optional<engine::sessions::McpPrincipal> principal;
  if (principal_path(line.path)) principal = resolve_principal(server, token);
  if (principal && std::holds_alternative<engine::sessions::OperatorPrincipal>(*principal)) {
    if (auto guarded = operator_guard(line.method, line.path, request.body); !guarded) {
      return auth_error_response(guarded.error());
    }
  }

  std::string body = request.body;
  const auto assistant_class = assistant_route_class(head);
  if (assistant_class != AssistantRouteClass::None) {
    auto bound = bind_assistant_caller(server, token, request.body, assistant_class);
    if (!bound) return std::move(bound.error());
    body = std::move(*bound);
  }
  const Gate gate{server, request, token, principal, body};

  // Rows 1 to 47, in order.
  if (head.starts_with("POST /batch_question")) return handle_question_route(server, request, true);
  if (head.starts_with("POST /question")) return handle_question_route(server, request, false);
  if (head.starts_with("POST /assistant/channel/read"))
    return gate.family(RouteFamily::AssistantChannel, "assistant channel");
  if (head.starts_with("POST /assistant/channel/send"))
    return gate.family(RouteFamily::AssistantChannel, "assistant channel");
  if (head.starts_with("POST /assistant/channel/search")) {
    return gate.family(RouteFamily::AssistantChannel, "assistant channel");
  }
  if (is_channel_route(head)) return gate.family(RouteFamily::Channels, "channels");
  if (head.starts_with("POST /boards/list")) return gate.family(RouteFamily::Boards, "boards");
  if (head.starts_with("POST /boards/members/list")) return gate.family(RouteFamily::Boards, "boards");
  if (head.starts_with("POST /labels/list")) return gate.family(RouteFamily::Labels, "labels");
  if (head.starts_with("POST /task-groups/list")) return gate.family(RouteFamily::TaskGroups, "task groups");
  if (head.starts_with("POST /whoami")) return gate.family(RouteFamily::Whoami, "account identity");
  if (head.starts_with("POST /emulator/")) return handle_emulator_request(server, request);
  if (head.starts_with("POST /ide/")) return handle_ide_request(server, request);
  if (head.starts_with("POST /computer/")) return gate.family(RouteFamily::ComputerUse, "computer-use");
  if (auto post_path = parse_post_path(head); post_path && is_task_provider_route(*post_path)) {
    return gate.family(RouteFamily::TaskProviders, "task-provider");
  }
  if (head.starts_with("POST /worktrees/")) return handle_worktree_routes(server, request);
  if (head.starts_with("POST /projects/")) return handle_project_routes(server, request);
  if (head.starts_with("POST /terminal-hooks/")) return handle_agent_hook(server, request);
  if (head.starts_with("POST /terminals/")) return handle_terminal_routes(server, request);
  static constexpr std::array<std::string_view, 10> kTaskRows = {
      "POST /tasks/list",           "POST /tasks/get",         "POST /tasks/create",
      "POST /tasks/update",         "POST /tasks/move-status", "POST /tasks/assign",
      "POST /tasks/archive",        "POST /tasks/work-log",    "POST /tasks/link-session",
      "POST /tasks/attach-worktree"};
  for (auto prefix : kTaskRows) {
    if (head.starts_with(prefix)) return gate.family(RouteFamily::Tasks, "organisation tasks");
  }
  if (line.method == "POST" && line.path == "/hosts/list")
    return handle_hosts_list(server, request, principal);
  if (line.method == "POST" && line.path == "/hosts/projects/list") {
    return handle_host_projects_list(server, request, principal);
  }
  if (line.path.starts_with("/orchestration/")) {
    if (!token) return auth_error_response(McpAuthError::unauthorized());
    if (is_orchestration_route(line.method, line.path))
      return gate.family(RouteFamily::Orchestration, "orchestration");
  }
  if (head.starts_with("POST /internal/mcp/exchange-bootstrap"))
    return handle_exchange_bootstrap(server, request);
  if (head.starts_with("POST /internal/mcp/ready")) return handle_mcp_ready(server, request);
  if (head.starts_with("POST /assistant/sessions/")) {
    return gate.family(RouteFamily::AssistantSessions, "assistant sessions");
  }
  if (head.starts_with("POST /assistant/agents/list"))
    return gate.family(RouteFamily::AssistantAgents, "assistant agents");
  if (head.starts_with("POST /assistant/projects/list")) {
    return gate.family(RouteFamily::AssistantProjects, "assistant projects");
  }
  if (head.starts_with("POST /assistant/schedules/")) {
    if (!lookup_capability(server, token)) return respond_error(401, "unauthorized", "unauthorized");
    return gate.family(RouteFamily::AssistantSchedules, "assistant schedules");
  }
  static constexpr std::array<std::string_view, 4> kMemoryRows = {
      "POST /assistant/memory/remember", "POST /assistant/memory/journal", "POST /assistant/memory/recall",
      "POST /assistant/memory/forget"};
  for (auto prefix : kMemoryRows) {
    if (head.starts_with(prefix)) return gate.family(RouteFamily::AssistantMemory, "assistant memory");
  }
  if (head.starts_with("POST /assistant/routines/"))
    return gate.family(RouteFamily::AssistantRoutines, "assistant routines");
  if (head.starts_with("POST /assistant/heartbeat"))
    return gate.family(RouteFamily::AssistantHeartbeat, "assistant heartbeat");
  if (line.method == "POST" && line.path == "/feedback/submit")
    return gate.family(RouteFamily::Feedback, "feedback");
  if (head.starts_with("POST /assistant/notification")) {
    return gate.family(RouteFamily::AssistantNotification, "assistant notification");
  }
  if (head.starts_with("POST /permission")) return handle_permission_route(server, request);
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
