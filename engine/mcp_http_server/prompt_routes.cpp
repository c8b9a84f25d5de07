// POST /permission, POST /question and POST /batch_question: an agent's
// `tavrin-mcp` asks the user and keeps its request open until the answer
// comes. The caller must present the capability token of the very session
// its body names; a prompt is then kept under that session and its request
// id, so no other session can settle it.

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/data_root/audit.hpp"
#include "engine/delegation/delegation_reconciliation.hpp"
#include "engine/delegation/delegation_status.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/prompts/tool_permission_rules.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_http_server";

using engine::prompts::PermissionAction;

std::string capitalised(std::string_view name) {
  std::string text(name);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// The session id and tool name come from the caller: cut and escaped like a log line.
void audit_invalid_session(const ServerContext& server, std::string_view session_id,
                           std::string_view tool_name, std::string_view error) {
  (void)data_root::append_audit_record(
      server.app->paths->audit, "permission_invalid_session",
      engine::data_root::tool_audit_details(core::for_log(session_id), "", core::for_log(tool_name),
                                            "rejected", error));
}

// The checks every prompt route shares: the session id, the caller's
// capability, the work item and its status. The work item, or the reply.
struct SessionCheck {
  std::string_view session_id;
  std::string_view audit_tool_name;
  /// The permission route audits every session failure; the question routes
  /// only an invalid id.
  bool audit_all = false;
};

Result<core::WorkItemFull, Reply> check_prompt_session(ServerContext& server, const RawRequest& request,
                                                       const SessionCheck& check) {
  auto id = core::Uuid::parse(check.session_id);
  if (!id) {
    audit_invalid_session(server, check.session_id, check.audit_tool_name, "session_id is not a valid UUID");
    return unexpected(respond_error(400, "invalid_session_id", "session_id is not a valid UUID"));
  }
  auto token = engine::sessions::launch::read_bearer_token(request.head);
  auto capability = token ? server.capabilities->authenticate(*token) : std::nullopt;
  if (!capability) return unexpected(auth_error_response(McpAuthError::unauthorized()));
  if (capability->work_item_id != *id) {
    return unexpected(auth_error_response(
        McpAuthError::forbidden("caller identity does not match the MCP capability token")));
  }
  auto item = server.app->work_items->get(*id);
  if (!item) {
    constexpr std::string_view kMessage = "No work item found with this session_id";
    if (check.audit_all) audit_invalid_session(server, check.session_id, check.audit_tool_name, kMessage);
    return unexpected(respond_error(404, "session_not_found", kMessage));
  }
  if (item->status != core::WorkItemStatus::Ready && item->status != core::WorkItemStatus::Running &&
      item->status != core::WorkItemStatus::Waiting) {
    const std::string message =
        fmt::format("Work item is in {} state, not active", capitalised(core::status_name(item->status)));
    if (check.audit_all) audit_invalid_session(server, check.session_id, check.audit_tool_name, message);
    return unexpected(respond_error(400, "session_not_active", message));
  }
  return std::move(*item);
}

// What the tray shows for a permission prompt of this tool.
std::string permission_notification_label(std::string_view tool_name, const core::JsonValue* details) {
  if (tool_name == "tv_computer_use") {
    if (details && (*details)->is_object() && (*details)->contains("app_name") &&
        (*details)->at("app_name").is_string()) {
      return "Computer use: " + (*details)->at("app_name").get<std::string>();
    }
    return "Computer use";
  }
  std::string_view bare = tool_name;
  if (bare.starts_with(engine::prompts::kMcpToolPrefix))
    bare.remove_prefix(engine::prompts::kMcpToolPrefix.size());
  if (bare == "tv_submit_feedback") return "Send a report to the Tavrin team";
  return std::string(tool_name);
}

// A prompt started waiting: the tray, a delegation parent waiting on this
// session, and, when the settings ask for it, a desktop notification. A
// session whose parent session is still active is the parent's to handle,
// so it does not notify the user.
void announce_prompt(ServerContext& server, const core::WorkItemFull& item, bool permission,
                     std::string_view request_id, std::string_view text) {
  if (server.host.ui_notifier) server.host.ui_notifier->tray_attention_state_changed();
  engine::delegation::spawn_needs_input_update(item.id, server.permissions, server.questions);
  if (!server.host.ui_notifier) return;
  const core::NotificationConfig notifications = server.app->settings().notifications;
  if (!notifications.enabled ||
      (permission ? !notifications.on_permission_request : !notifications.on_question))
    return;
  if (notifications.paused_until && *notifications.paused_until > core::now()) return;
  {
    std::shared_lock lock(server.app->work_item_cache->mutex);
    if (engine::delegation::live_local_parent(server.app->work_item_cache->items(), item)) return;
  }
  server.host.ui_notifier->notification(permission ? "Permission Required" : "Question",
                                        fmt::format("{}: {}", item.name, text), std::string(request_id));
}

}  // namespace

RouteOutcome handle_permission_route(ServerContext& server, const RawRequest& request) {
  auto body = core::read_json<engine::prompts::McpPermissionRequest>(request.body);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  log::info(kLogTarget, "[mcp-http] permission request: id={}, tool={}, session={}",
            core::for_log(body->request_id), core::for_log(body->tool_name), core::for_log(body->session_id));

  auto item = check_prompt_session(server, request, {body->session_id, body->tool_name, true});
  if (!item) return std::move(item.error());

  // Per-agent rule.
  if (const core::AgentBinding* agent = item->agent()) {
    if (auto permissions =
            engine::prompts::agent_tool_permissions(server.app->paths->agents_file, agent->agent_id)) {
      switch (engine::prompts::tool_permission_for(body->tool_name, *permissions)) {
        case adapters::PermissionDefault::AlwaysDeny:
          log::info(kLogTarget, "[mcp-http] auto-denying {} for agent {} (always_deny)",
                    core::for_log(body->tool_name), agent->agent_id);
          return permission_decision_reply(PermissionAction::Deny);
        case adapters::PermissionDefault::AlwaysAllow:
          log::info(kLogTarget, "[mcp-http] auto-approving {} for agent {} (always_allow)",
                    core::for_log(body->tool_name), agent->agent_id);
          return permission_decision_reply(PermissionAction::Approve);
        case adapters::PermissionDefault::AlwaysAsk:
          break;
      }
    }
  }

  // Session rule: an earlier "always allow" within the same agent process.
  if (auto key = engine::prompts::always_allow_key(body->tool_name)) {
    if (auto generation = server.app->process_manager->process_generation(item->id)) {
      if (server.permissions->grants().is_always_allowed(item->id, *generation, *key)) {
        log::info(kLogTarget, "[mcp-http] auto-approving {} for work item {} (always allowed this session)",
                  core::for_log(body->tool_name), item->id.to_string());
        return permission_decision_reply(PermissionAction::Approve);
      }
    }
  }

  auto decision = server.permissions->register_pending_permission(item->id, *body);
  if (!decision) return respond_error(500, "persist_failed", "Failed to persist permission request");
  std::optional<core::JsonValue> details;
  if (body->details) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : *body->details) object[key] = *value;
    details = core::JsonValue(std::move(object));
  }
  announce_prompt(server, *item, true, body->request_id,
                  permission_notification_label(body->tool_name, details ? &*details : nullptr));
  return HeldPermission{std::move(*decision), item->id};
}

RouteOutcome handle_question_route(ServerContext& server, const RawRequest& request, bool batch) {
  std::string request_id;
  std::string session_id;
  core::QuestionPayload payload;
  if (batch) {
    auto body = core::read_json<engine::prompts::McpBatchQuestionRequest>(request.body);
    if (!body) return respond_error(400, "invalid_request", body.error().display());
    log::info(kLogTarget, "[mcp-http] batch_question request: id={}, session={}, questions={}",
              core::for_log(body->request_id), core::for_log(body->session_id), body->questions.size());
    if (body->questions.empty())
      return respond_error(400, "invalid_request", "questions array must not be empty");
    request_id = body->request_id;
    session_id = body->session_id;
    payload = engine::prompts::batch_question_payload(*body);
  } else {
    auto body = core::read_json<engine::prompts::McpQuestionRequest>(request.body);
    if (!body) return respond_error(400, "invalid_request", body.error().display());
    log::info(kLogTarget, "[mcp-http] question request: id={}, session={}", core::for_log(body->request_id),
              core::for_log(body->session_id));
    request_id = body->request_id;
    session_id = body->session_id;
    payload = engine::prompts::question_payload(*body);
  }

  auto item =
      check_prompt_session(server, request, {session_id, batch ? "batch_question" : "user_question", false});
  if (!item) return std::move(item.error());

  const std::string announced_id = request_id;
  auto answer = server.questions->register_question(item->id, std::move(request_id), payload);
  if (!answer) {
    return respond_error(
        500, "persist_failed",
        batch ? "Failed to persist batch question request" : "Failed to persist question request");
  }
  announce_prompt(server, *item, false, announced_id, payload.text);
  return HeldQuestion{std::move(*answer), item->id, batch};
}

}  // namespace tavrin::engine::mcp_http_server
