// POST /assistant/sessions/create: a new session for the user, on this host
// or another. The route's own checks run in a fixed order (body shape, the
// caller, the worker-start rule, the record, the operator's owner selection,
// the retry rule) before the create operation sees the request; the operator
// may act on behalf of a live regular session or an orchestration run's
// coordinator.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/delegation/delegation.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/mcp_http_server/session_routes.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

// The route's body: where and for whom to create, and the start fields of
// the session itself.
struct SessionCreateBody {
  std::optional<std::string> host_id;
  std::optional<core::Uuid> client_operation_id;
  std::optional<core::Uuid> on_behalf_of_work_item_id;
  engine::sessions::CreateSessionRequest start;
  std::optional<engine::sessions::CallerIdentity> caller;

  static constexpr std::string_view record_name = "SessionCreateBody";
  static void fields(auto& f, auto& self) {
    f.field("host_id", self.host_id);
    f.field("client_operation_id", self.client_operation_id);
    f.field("on_behalf_of_work_item_id", self.on_behalf_of_work_item_id);
    f.defaulted("subagent", self.start.subagent);
    f.field("collaboration_mode", self.start.collaboration_mode);
    f.field("agent_id", self.start.agent_id);
    f.field("project_id", self.start.project_id);
    f.field("name", self.start.name);
    f.field("working_directory", self.start.working_directory);
    f.defaulted("auto_worktree", self.start.auto_worktree);
    f.field("prompt", self.start.prompt);
    f.field("model", self.start.model);
    f.field("permission_mode", self.start.permission_mode);
    f.field("reasoning_effort", self.start.reasoning_effort);
    f.field("harness_account_id", self.start.harness_account_id);
    f.field("task_id", self.start.task_id);
    f.field("run_id", self.start.run_id);
    f.field("retry_of_session_id", self.start.retry_of_session_id);
    f.field("retry_stop_prior", self.start.retry_stop_prior);
    f.field("caller", self.caller);
  }
};

engine::sessions::CreateSessionRequest take_request(SessionCreateBody& body,
                                                    engine::sessions::CheckedCaller caller) {
  engine::sessions::CreateSessionRequest request = std::move(body.start);
  request.caller = std::move(caller);
  return request;
}

bool present(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

// A worker of a run must name its project, unless it retries an earlier one.
bool worker_without_project(const nlohmann::json& object) {
  if (!present(object, "run_id") || present(object, "retry_of_session_id")) return false;
  auto project = object.find("project_id");
  return project == object.end() || !project->is_string() ||
         core::trim(project->get_ref<const std::string&>()).empty();
}

}  // namespace

Reply create_session_route(ServerContext& server, const FamilyRequest& request) {
  auto value = core::parse_json_value(request.body);
  if (!value) return respond_error(400, "invalid_request", value.error().display());
  if (!value->is_object()) return respond_error(400, "invalid_request", "request body must be a JSON object");

  auto claimed = read_caller_member(*value);
  if (!claimed) return auth_error_response(claimed.error());
  auto checked = check_caller_matches_capability(request.principal, *claimed);
  if (!checked) return auth_error_response(checked.error());
  engine::sessions::CheckedCaller caller = std::move(*checked);

  if (worker_without_project(*value)) {
    return respond_error(400, "invalid_request", "project_id is required for worker start");
  }
  auto body = core::read_json_value<SessionCreateBody>(*value);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/create agent_id={} project_id={}",
             core::for_log(body->start.agent_id), core::for_log(core::optional_text(body->start.project_id)));

  const bool operator_request =
      request.principal && std::holds_alternative<engine::sessions::OperatorPrincipal>(*request.principal);
  if (body->on_behalf_of_work_item_id && !operator_request) {
    return respond_error(400, "invalid_request", "session capabilities cannot select an on-behalf caller");
  }
  auto host = engine::delegation::validate_target_host_id(body->host_id, relay_host_id(server));
  if (!host) return respond_remote_host_error(host.error());
  const bool remote = *host == engine::delegation::TargetHost::Other;

  if (operator_request) {
    if (!body->start.run_id) {
      if (body->on_behalf_of_work_item_id) {
        auto owner =
            server.session_control->resolve_on_behalf_of_owner(*body->on_behalf_of_work_item_id, true);
        if (!owner) return respond_session_control_error(owner.error(), true);
        caller = std::move(*owner);
      }
    } else {
      auto run = core::Uuid::parse(*body->start.run_id);
      if (!run)
        return respond_error(400, "invalid_request",
                             fmt::format("invalid run_id: {}", run.error().display()));
      if (run->is_nil()) return respond_error(400, "invalid_request", "run_id must not be nil");
      // The run's coordinator is looked up in the orchestration service.
      return respond_orchestration_not_available();
    }
  }
  if (body->start.retry_of_session_id && !caller) {
    return respond_error(403, "forbidden", "retry requires an authenticated session caller");
  }

  if (!remote) {
    auto created = server.session_control->create_session(take_request(*body, std::move(caller)));
    if (!created) return respond_session_control_error(created.error(), true);
    return data_response(nlohmann::json{{"work_item_id", created->to_string()}});
  }
  if (caller && caller->assistant_id) {
    return respond_error(400, "remote_not_supported_for_assistants",
                         "Assistants can open a session for the user on their own host only");
  }
  if (!caller)
    return respond_remote_host_error(
        engine::delegation::DelegationError{engine::delegation::DelegationError::Kind::Forbidden});
  if (!server.host.delegation)
    return respond_remote_host_error(engine::delegation::DelegationError::not_connected());
  return not_available_response("creating a session on another host");
}

}  // namespace tavrin::engine::mcp_http_server
