// The sessions sub-router and the session routes that act on one existing
// session: stop, messages, steering, prompts, delegation, settings and the
// pending actions. Every route reads its body record first (an unreadable
// body is 400 with the reader's text), writes its debug line, binds the
// caller to the credential, chooses the host where its body may name one,
// and hands the work to one session-control operation. Operations that this
// build does not have yet answer 501 `not_available` after those checks.

#include "engine/mcp_http_server/session_routes.hpp"

#include <array>
#include <functional>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/delegation/delegation.hpp"
#include "engine/mcp_http_server/assistant_lists.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/sessions/session_disconnect.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

using engine::sessions::SessionControlError;

constexpr std::string_view kRoutePrefix = "POST /assistant/sessions/";

// ---- body records ----

constexpr char kRename[] = "SessionRenameBody";
constexpr char kArchive[] = "SessionArchiveBody";
constexpr char kUnarchive[] = "SessionUnarchiveBody";
constexpr char kSetModel[] = "SessionSetModelBody";
constexpr char kSetPermissionMode[] = "SessionSetPermissionModeBody";
constexpr char kSetCollaborationMode[] = "SessionSetCollaborationModeBody";
constexpr char kSetReasoningEffort[] = "SessionSetReasoningEffortBody";
constexpr char kName[] = "name";
constexpr char kModel[] = "model";
constexpr char kMode[] = "mode";
constexpr char kEffort[] = "effort";

struct SessionStopBody {
  core::Uuid work_item_id;
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "SessionStopBody";
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("host_id", self.host_id);
    f.field("caller", self.caller);
  }
};

struct SessionSendMessageBody {
  core::Uuid work_item_id;
  std::string text;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  bool delegated = false;
  static constexpr std::string_view record_name = "SessionSendMessageBody";
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("text", self.text);
    f.field("collaboration_mode", self.collaboration_mode);
    f.field("host_id", self.host_id);
    f.field("caller", self.caller);
    f.defaulted("delegated", self.delegated);
  }
};

struct SessionSteerBody {
  core::Uuid work_item_id;
  std::string text;
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  bool delegated = false;
  static constexpr std::string_view record_name = "SessionSteerBody";
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("text", self.text);
    f.field("host_id", self.host_id);
    f.field("caller", self.caller);
    f.defaulted("delegated", self.delegated);
  }
};

struct SessionInterruptBody {
  core::Uuid work_item_id;
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  bool delegated = false;
  static constexpr std::string_view record_name = "SessionInterruptBody";
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("host_id", self.host_id);
    f.field("caller", self.caller);
    f.defaulted("delegated", self.delegated);
  }
};

enum class PermissionDecision { Allow, AlwaysAllow, Deny };
constexpr std::array<std::pair<PermissionDecision, std::string_view>, 3> enum_names(PermissionDecision) {
  return {{{PermissionDecision::Allow, "allow"},
           {PermissionDecision::AlwaysAllow, "always_allow"},
           {PermissionDecision::Deny, "deny"}}};
}

struct ApprovePendingRequest {
  std::string permission_id;
  PermissionDecision action = PermissionDecision::Allow;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "ApprovePendingRequest";
  static void fields(auto& f, auto& self) {
    f.field("permission_id", self.permission_id);
    f.field("action", self.action);
    f.field("caller", self.caller);
  }
};

struct DenyPendingRequest {
  std::string permission_id;
  std::optional<std::string> reason;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "DenyPendingRequest";
  static void fields(auto& f, auto& self) {
    f.field("permission_id", self.permission_id);
    f.field("reason", self.reason);
    f.field("caller", self.caller);
  }
};

struct AnswerQuestionRequest {
  std::string question_id;
  std::string answer;
  std::optional<engine::sessions::CallerIdentity> caller;
  bool delegated = false;
  static constexpr std::string_view record_name = "AnswerQuestionRequest";
  static void fields(auto& f, auto& self) {
    f.field("question_id", self.question_id);
    f.field("answer", self.answer);
    f.field("caller", self.caller);
    f.defaulted("delegated", self.delegated);
  }
};

struct ListPendingActionsRequest {
  std::optional<core::Uuid> work_item_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "ListPendingActionsRequest";
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("caller", self.caller);
  }
};

enum class DelegationStatus { Pending, Running, AwaitingParent, Completed, Failed, Abandoned };
constexpr std::array<std::pair<DelegationStatus, std::string_view>, 6> enum_names(DelegationStatus) {
  return {{{DelegationStatus::Pending, "pending"},
           {DelegationStatus::Running, "running"},
           {DelegationStatus::AwaitingParent, "awaiting_parent"},
           {DelegationStatus::Completed, "completed"},
           {DelegationStatus::Failed, "failed"},
           {DelegationStatus::Abandoned, "abandoned"}}};
}
std::string_view debug_name(DelegationStatus status) {
  static constexpr std::array<std::string_view, 6> kNames = {"Pending",   "Running", "AwaitingParent",
                                                             "Completed", "Failed",  "Abandoned"};
  return kNames[static_cast<std::size_t>(status)];
}

struct SetDelegationStatusBody {
  core::Uuid work_item_id;
  DelegationStatus status = DelegationStatus::Pending;
  std::optional<std::string> summary;
  std::optional<engine::sessions::CallerIdentity> caller;
  bool follow_up = false;
  static constexpr std::string_view record_name = "SetDelegationStatusBody";
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("status", self.status);
    f.field("summary", self.summary);
    f.field("caller", self.caller);
    f.defaulted("follow_up", self.follow_up);
  }
};

enum class PromptKind { Permission, Question };
constexpr std::array<std::pair<PromptKind, std::string_view>, 2> enum_names(PromptKind) {
  return {{{PromptKind::Permission, "permission"}, {PromptKind::Question, "question"}}};
}

struct DelegationPromptAuthorityRequest {
  std::string prompt_id;
  PromptKind prompt_kind = PromptKind::Permission;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "DelegationPromptAuthorityRequest";
  static void fields(auto& f, auto& self) {
    f.field("prompt_id", self.prompt_id);
    f.field("prompt_kind", self.prompt_kind);
    f.field("caller", self.caller);
  }
};

struct DelegationTargetAuthorityRequest {
  core::Uuid target_session_id;
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "DelegationTargetAuthorityRequest";
  static void fields(auto& f, auto& self) {
    f.field("target_session_id", self.target_session_id);
    f.field("host_id", self.host_id);
    f.field("caller", self.caller);
  }
};

// The seven setting and archive bodies: the id, one value field (none for
// archive and unarchive) and the caller.
template <const char* Name>
struct IdBody {
  core::Uuid work_item_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = Name;
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("caller", self.caller);
  }
};

template <const char* Name, const char* Key>
struct ValueBody {
  core::Uuid work_item_id;
  std::string value;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = Name;
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field(Key, self.value);
    f.field("caller", self.caller);
  }
};

template <const char* Name, const char* Key>
struct OptionalValueBody {
  core::Uuid work_item_id;
  std::optional<std::string> value;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = Name;
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field(Key, self.value);
    f.field("caller", self.caller);
  }
};

struct SpawnSubagentRequest {
  std::string prompt;
  engine::sessions::CallerIdentity caller;
  std::optional<std::string> agent_id, name, model, permission_mode, collaboration_mode, reasoning_effort,
      harness_account_id, project_id, working_directory, task_id, run_id, routine_instruction_file, host_id;
  bool auto_worktree = false;
  std::optional<bool> retry_stop_prior;
  std::optional<core::Uuid> retry_of_session_id;
  static constexpr std::string_view record_name = "SpawnSubagentRequest";
  static void fields(auto& f, auto& self) {
    f.field("prompt", self.prompt);
    f.field("caller", self.caller);
    f.field("name", self.name);
    f.field("model", self.model);
    f.field("agent_id", self.agent_id);
    f.field("project_id", self.project_id);
    f.field("working_directory", self.working_directory);
    f.field("permission_mode", self.permission_mode);
    f.field("reasoning_effort", self.reasoning_effort);
    f.field("collaboration_mode", self.collaboration_mode);
    f.field("harness_account_id", self.harness_account_id);
    f.field("routine_instruction_file", self.routine_instruction_file);
    f.field("run_id", self.run_id);
    f.field("task_id", self.task_id);
    f.field("host_id", self.host_id);
    f.defaulted("auto_worktree", self.auto_worktree);
    f.field("retry_stop_prior", self.retry_stop_prior);
    f.field("retry_of_session_id", self.retry_of_session_id);
  }
};

struct SessionStartBody {
  std::optional<std::string> host_id;
  std::optional<core::Uuid> client_operation_id;
  std::string agent_id;
  std::string prompt;
  std::optional<std::string> caller_assistant_id;
  std::optional<core::Uuid> caller_session_id;
  static constexpr std::string_view record_name = "SessionStartBody";
  static void fields(auto& f, auto& self) {
    f.field("host_id", self.host_id);
    f.field("client_operation_id", self.client_operation_id);
    f.field("agent_id", self.agent_id);
    f.field("prompt", self.prompt);
    f.field("caller_assistant_id", self.caller_assistant_id);
    f.field("caller_session_id", self.caller_session_id);
  }
};

// ---- shared steps ----

Reply body_error(const core::ReadError& error) {
  return respond_error(400, "invalid_request", error.display());
}

template <class T>
Result<T, Reply> read_body(const FamilyRequest& request) {
  auto body = core::read_json<T>(request.body);
  if (!body) return unexpected(body_error(body.error()));
  return std::move(*body);
}

Result<engine::sessions::CheckedCaller, Reply> bind_caller(
    const FamilyRequest& request, const std::optional<engine::sessions::CallerIdentity>& claimed) {
  auto checked = check_caller_matches_capability(request.principal, claimed);
  if (!checked) return unexpected(auth_error_response(checked.error()));
  return std::move(*checked);
}

// Where a body's optional `host_id` sends the work; a malformed id is the
// remote-host error reply.
Result<engine::delegation::TargetHost, Reply> select_host(const ServerContext& server,
                                                          const std::optional<std::string>& host_id) {
  auto target = engine::delegation::validate_target_host_id(host_id, relay_host_id(server));
  if (!target) return unexpected(respond_remote_host_error(target.error()));
  return *target;
}

// The child-control action for another host goes through cross-host
// delegation, which needs the relay link.
Reply remote_action_reply(const ServerContext& server, std::string_view what) {
  if (!server.host.delegation)
    return respond_remote_host_error(engine::delegation::DelegationError::not_connected());
  return not_available_response(what);
}

Reply empty_data() {
  return data_response(nlohmann::json::object());
}

// True only for a session caller whose own delegated descendant on this
// host is the target; every failure inside reads as false.
bool check_delegated_target(const ServerContext& server, const core::Uuid& target,
                            const std::optional<std::string>& host_id,
                            const engine::sessions::CheckedCaller& caller) {
  if (!caller) return false;
  auto host = engine::delegation::validate_target_host_id(host_id, relay_host_id(server));
  if (!host || *host != engine::delegation::TargetHost::This) return false;
  if (!server.session_control->authorize_caller_for_target(caller, target)) return false;
  std::shared_lock lock(server.app->work_item_cache->mutex);
  for (const auto& id :
       engine::sessions::delegation_cascade_order(*server.app->work_item_cache, caller->session_id)) {
    if (id == target) return true;
  }
  return false;
}

Reply respond_delegation_approval_required() {
  return respond_error(
      403, "delegation_approval_required",
      "the target is not one of your own delegated descendants on this host; nothing was done. "
      "Call again to ask the user for approval.");
}

// ---- routes ----

Reply stop_route(ServerContext& server, const FamilyRequest& request) {
  auto body = read_body<SessionStopBody>(request);
  if (!body) return std::move(body.error());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/stop work_item_id={}",
             body->work_item_id.to_string());
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  auto host = select_host(server, body->host_id);
  if (!host) return std::move(host.error());
  if (*host == engine::delegation::TargetHost::Other)
    return remote_action_reply(server, "stopping a session of another host");
  if (auto stopped = server.session_control->stop_session(body->work_item_id, *caller); !stopped) {
    return respond_session_control_error(stopped.error());
  }
  return empty_data();
}

// send-message, steer and interrupt: the same steps around one
// session-control operation on a session of this host.
template <class Body, class Run>
Reply turn_route(ServerContext& server, const FamilyRequest& request, std::string_view name,
                 std::string_view operation, Run run) {
  auto body = read_body<Body>(request);
  if (!body) return std::move(body.error());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/{} work_item_id={}", name,
             body->work_item_id.to_string());
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  if (body->delegated && !check_delegated_target(server, body->work_item_id, body->host_id, *caller)) {
    return respond_delegation_approval_required();
  }
  auto host = select_host(server, body->host_id);
  if (!host) return std::move(host.error());
  if (*host == engine::delegation::TargetHost::Other) return remote_action_reply(server, operation);
  if (auto done = run(*server.session_control, *body, *caller); !done)
    return respond_session_control_error(done.error());
  return empty_data();
}

std::vector<engine::sessions::PendingAction> collect_pending(const ServerContext& server,
                                                             const std::optional<core::Uuid>& filter) {
  std::vector<engine::sessions::PendingAction> pending;
  if (server.permissions) {
    for (auto& prompt : server.permissions->pending_snapshot(filter)) {
      pending.push_back({engine::sessions::PendingAction::Kind::Permission,
                         std::move(prompt.id),
                         prompt.work_item_id,
                         std::move(prompt.tool_name),
                         std::move(prompt.description),
                         {},
                         prompt.created_at});
    }
    for (auto& [id, approval] : server.permissions->codex_approvals_snapshot()) {
      pending.push_back({engine::sessions::PendingAction::Kind::CodexPermission,
                         id,
                         approval.work_item_id,
                         approval.tool_name,
                         approval.description,
                         {},
                         approval.registered_at});
    }
  }
  if (server.questions) {
    for (auto& [id, question] : server.questions->adapter_questions_snapshot()) {
      pending.push_back({engine::sessions::PendingAction::Kind::Question,
                         id,
                         question.work_item_id,
                         {},
                         {},
                         question.text,
                         question.registered_at});
    }
  }
  return pending;
}

nlohmann::json pending_action_view(const engine::sessions::PendingAction& action) {
  using Kind = engine::sessions::PendingAction::Kind;
  nlohmann::json view = {{"id", action.id},
                         {"work_item_id", action.work_item_id.to_string()},
                         {"requested_at", core::format_rfc3339_z(action.requested_at)}};
  if (action.kind == Kind::Question) {
    view["type"] = "question";
    view["prompt"] = action.prompt;
  } else {
    view["type"] = action.kind == Kind::Permission ? "permission" : "codex_permission";
    view["tool_name"] = action.tool_name;
    view["description"] = action.description;
  }
  return view;
}

Reply pending_actions_route(ServerContext& server, const FamilyRequest& request) {
  ListPendingActionsRequest body;
  if (!core::trim(request.body).empty()) {
    auto read = read_body<ListPendingActionsRequest>(request);
    if (!read) return std::move(read.error());
    body = std::move(*read);
  }
  log::debug(
      kSessionRoutesTarget, "[mcp-http] assistant/sessions/pending-actions filter={}",
      body.work_item_id ? fmt::format("Some({})", body.work_item_id->to_string()) : std::string("None"));
  auto caller = bind_caller(request, body.caller);
  if (!caller) return std::move(caller.error());
  auto actions = server.session_control->get_pending_actions(body.work_item_id, *caller,
                                                             collect_pending(server, body.work_item_id));
  if (!actions) return respond_session_control_error(actions.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& action : *actions) list.push_back(pending_action_view(action));
  return data_response(nlohmann::json{{"actions", std::move(list)}});
}

engine::prompts::PermissionAction permission_action(PermissionDecision decision) {
  switch (decision) {
    case PermissionDecision::Allow:
      return engine::prompts::PermissionAction::Approve;
    case PermissionDecision::AlwaysAllow:
      return engine::prompts::PermissionAction::AlwaysAllow;
    case PermissionDecision::Deny:
      return engine::prompts::PermissionAction::Deny;
  }
  return engine::prompts::PermissionAction::Deny;
}

Reply approve_route(ServerContext& server, const FamilyRequest& request) {
  auto body = read_body<ApprovePendingRequest>(request);
  if (!body) return std::move(body.error());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/approve permission_id={}",
             core::for_log(body->permission_id));
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  if (auto done = server.session_control->approve_permission(*server.permissions, body->permission_id,
                                                             permission_action(body->action), *caller);
      !done) {
    return respond_session_control_error(done.error());
  }
  return empty_data();
}

Reply deny_route(ServerContext& server, const FamilyRequest& request) {
  auto body = read_body<DenyPendingRequest>(request);
  if (!body) return std::move(body.error());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/deny permission_id={}",
             core::for_log(body->permission_id));
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  // The reason is for the engine's log only: the agent gets a plain denial.
  if (body->reason) {
    log::info(kSessionRoutesTarget, "deny_pending: user-supplied deny reason permission_id={} reason={}",
              core::for_log(body->permission_id), core::for_log(*body->reason));
  }
  if (auto done = server.session_control->approve_permission(
          *server.permissions, body->permission_id, engine::prompts::PermissionAction::Deny, *caller);
      !done) {
    return respond_session_control_error(done.error());
  }
  return empty_data();
}

Reply answer_route(ServerContext& server, const FamilyRequest& request) {
  auto body = read_body<AnswerQuestionRequest>(request);
  if (!body) return std::move(body.error());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/answer question_id={}",
             core::for_log(body->question_id));
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  if (auto done = server.session_control->answer_question(*server.questions, body->question_id,
                                                          std::move(body->answer), *caller, body->delegated);
      !done) {
    return respond_session_control_error(done.error());
  }
  return empty_data();
}

Reply set_delegation_status_route(ServerContext&, const FamilyRequest& request) {
  auto value = core::parse_json_value(request.body);
  if (!value) return respond_error(400, "invalid_request", value.error().display());
  if (!value->is_object()) {
    return respond_error(
        400, "invalid_request",
        core::invalid_type(core::node_from_json(*value), "struct SetDelegationStatusBody").display());
  }
  auto body = core::read_json_value<SetDelegationStatusBody>(*value);
  if (!body) return body_error(body.error());
  log::debug(kSessionRoutesTarget,
             "[mcp-http] assistant/sessions/set-delegation-status work_item_id={} status={} follow_up={}",
             body->work_item_id.to_string(), debug_name(body->status), body->follow_up);
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  if (!*caller) return respond_error(403, "forbidden", "operator credential cannot set delegation status");
  return not_available_response("delegation status reports");
}

Reply delegation_authority_route(ServerContext&, const FamilyRequest& request) {
  auto body = read_body<DelegationPromptAuthorityRequest>(request);
  if (!body) return std::move(body.error());
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  return not_available_response("delegation prompt authority");
}

Reply delegation_target_authority_route(ServerContext& server, const FamilyRequest& request) {
  auto body = read_body<DelegationTargetAuthorityRequest>(request);
  if (!body) return std::move(body.error());
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  const bool parent = check_delegated_target(server, body->target_session_id, body->host_id, *caller);
  return data_response(nlohmann::json{{"delegation_parent", parent}});
}

// The setting and archive routes: body, log line, caller, then one session
// operation given the id, the body's value and the caller.
template <class Body, class Operation>
Reply setting_route(ServerContext& server, const FamilyRequest& request, std::string_view name,
                    const Operation& operation) {
  auto body = read_body<Body>(request);
  if (!body) return std::move(body.error());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/{} work_item_id={}", name,
             body->work_item_id.to_string());
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  if (auto done = operation(*server.session_control, *body, *caller); !done) {
    return respond_session_control_error(done.error());
  }
  return empty_data();
}

// Archiving runs the work-item archive cascade, which comes with the work
// item subsystem; until then the route's checks run and it answers so.
template <class Body>
Reply archive_route(ServerContext& server, const FamilyRequest& request, std::string_view name,
                    std::string_view tool) {
  return setting_route<Body>(
      server, request, name,
      [&](engine::sessions::SessionControlOps& ops, const Body& body,
          const engine::sessions::CheckedCaller& caller) -> Result<void, SessionControlError> {
        TAVRIN_TRY(ops.require_regular_session_caller(caller, tool));
        if (name == "archive") TAVRIN_TRY(ops.authorize_caller_for_target(caller, body.work_item_id));
        return unexpected(SessionControlError::coded(
            501, "not_available",
            fmt::format("{} is not available on this host yet", "the work-item archive")));
      });
}

Reply spawn_subagent_route(ServerContext& server, const FamilyRequest& request) {
  if (!request.principal || std::holds_alternative<engine::sessions::OperatorPrincipal>(*request.principal)) {
    return respond_caller_required();
  }
  auto body = read_body<SpawnSubagentRequest>(request);
  if (!body) return std::move(body.error());
  auto caller = bind_caller(request, body->caller);
  if (!caller) return std::move(caller.error());
  auto host = select_host(server, body->host_id);
  if (!host) return std::move(host.error());
  if (*host == engine::delegation::TargetHost::Other) {
    return respond_error(400, "remote_subagent_not_supported", "Subagents must run on the caller's host");
  }
  return not_available_response("spawning a subagent");
}

Reply start_route(ServerContext& server, const FamilyRequest& request) {
  // Only an object is read: the array form of the record is not accepted.
  auto text = core::trim_start(request.body);
  if (text.empty() || text.front() != '{') {
    auto value = core::parse_json_value(request.body);
    if (!value) return respond_error(400, "invalid_request", value.error().display());
    return respond_error(400, "invalid_request", "invalid type: expected struct SessionStartBody");
  }
  auto body = read_body<SessionStartBody>(request);
  if (!body) return std::move(body.error());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/start agent_id={} caller={}",
             core::for_log(body->agent_id), core::for_log(core::optional_text(body->caller_assistant_id)));
  if (!body->caller_assistant_id || !body->caller_session_id) return respond_caller_required();
  auto caller = bind_caller(
      request, engine::sessions::CallerIdentity{*body->caller_session_id, body->caller_assistant_id});
  if (!caller) return std::move(caller.error());
  auto host = select_host(server, body->host_id);
  if (!host) return std::move(host.error());
  if (*host == engine::delegation::TargetHost::Other)
    return remote_action_reply(server, "starting a session on another host");
  return not_available_response("starting an assistant's session");
}

// ---- the route table ----

using RouteFn = Reply (*)(ServerContext&, const FamilyRequest&);

struct SessionRoute {
  std::string_view name;
  RouteFn run;
};

const std::array<SessionRoute, 26> kRoutes = {{
    {"list", list_sessions_route},
    {"status", session_status_route},
    {"start", start_route},
    {"stop", stop_route},
    {"send-message",
     [](ServerContext& s, const FamilyRequest& r) {
       return turn_route<SessionSendMessageBody>(
           s, r, "send-message", "sending a message to a session",
           [](engine::sessions::SessionControlOps& ops, SessionSendMessageBody& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.send_message(body.work_item_id, std::move(body.text),
                                     std::move(body.collaboration_mode), caller);
           });
     }},
    {"delegation-authority", delegation_authority_route},
    {"delegation-target-authority", delegation_target_authority_route},
    {"approve", approve_route},
    {"deny", deny_route},
    {"answer", answer_route},
    {"events", session_events_route},
    {"pending-actions", pending_actions_route},
    {"inbox/check", inbox_check_route},
    {"inbox/ack", inbox_ack_route},
    {"set-delegation-status", set_delegation_status_route},
    {"create", create_session_route},
    {"spawn-subagent", spawn_subagent_route},
    {"interrupt",
     [](ServerContext& s, const FamilyRequest& r) {
       return turn_route<SessionInterruptBody>(
           s, r, "interrupt", "interrupting a session",
           [](engine::sessions::SessionControlOps& ops, SessionInterruptBody& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.interrupt_session(body.work_item_id, caller);
           });
     }},
    {"steer",
     [](ServerContext& s, const FamilyRequest& r) {
       return turn_route<SessionSteerBody>(
           s, r, "steer", "steering a session",
           [](engine::sessions::SessionControlOps& ops, SessionSteerBody& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.steer_session(body.work_item_id, std::move(body.text), caller);
           });
     }},
    {"rename",
     [](ServerContext& s, const FamilyRequest& r) {
       return setting_route<ValueBody<kRename, kName>>(
           s, r, "rename",
           [](engine::sessions::SessionControlOps& ops, const auto& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.rename_session(body.work_item_id, body.value, caller);
           });
     }},
    {"archive",
     [](ServerContext& s, const FamilyRequest& r) {
       return archive_route<IdBody<kArchive>>(s, r, "archive", "tv_archive_session");
     }},
    {"unarchive",
     [](ServerContext& s, const FamilyRequest& r) {
       return archive_route<IdBody<kUnarchive>>(s, r, "unarchive", "tv_unarchive_session");
     }},
    {"set-model",
     [](ServerContext& s, const FamilyRequest& r) {
       return setting_route<OptionalValueBody<kSetModel, kModel>>(
           s, r, "set-model",
           [](engine::sessions::SessionControlOps& ops, const auto& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.set_session_model(body.work_item_id, body.value, caller);
           });
     }},
    {"set-permission-mode",
     [](ServerContext& s, const FamilyRequest& r) {
       return setting_route<ValueBody<kSetPermissionMode, kMode>>(
           s, r, "set-permission-mode",
           [](engine::sessions::SessionControlOps& ops, const auto& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.set_session_permission_mode(body.work_item_id, body.value, caller);
           });
     }},
    {"set-collaboration-mode",
     [](ServerContext& s, const FamilyRequest& r) {
       return setting_route<ValueBody<kSetCollaborationMode, kMode>>(
           s, r, "set-collaboration-mode",
           [](engine::sessions::SessionControlOps& ops, const auto& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.set_session_collaboration_mode(body.work_item_id, body.value, caller);
           });
     }},
    {"set-reasoning-effort",
     [](ServerContext& s, const FamilyRequest& r) {
       return setting_route<ValueBody<kSetReasoningEffort, kEffort>>(
           s, r, "set-reasoning-effort",
           [](engine::sessions::SessionControlOps& ops, const auto& body,
              const engine::sessions::CheckedCaller& caller) {
             return ops.set_session_reasoning_effort(body.work_item_id, body.value, caller);
           });
     }},
}};

}  // namespace

RouteOutcome handle_sessions_route(ServerContext& server, const FamilyRequest& request) {
  const std::string_view head = request.request.head;
  if (head.size() >= kRoutePrefix.size() + 4 && head.starts_with(kRoutePrefix)) {
    const std::string_view rest = head.substr(kRoutePrefix.size());
    for (const auto& route : kRoutes) {
      if (rest.starts_with(route.name)) return route.run(server, request);
    }
  }
  return respond_error(404, "not_found", "unknown sessions sub-route");
}

Reply respond_session_control_error(const SessionControlError& error, bool details) {
  if (details && error.kind == SessionControlError::Kind::RetryStartFailed) {
    nlohmann::json object = {{"prior_session_id", error.prior_session_id.to_string()},
                             {"replacement_session_id", error.replacement_session_id.to_string()},
                             {"attempt_id", error.attempt_id},
                             {"retry_of_session_id", error.replacement_session_id.to_string()}};
    return error_response(error.status(), error.code(), error.display(), core::JsonValue(std::move(object)));
  }
  return respond_error(error.status(), error.code(), error.display());
}

Reply respond_orchestration_not_available() {
  return not_available_response("the orchestration service");
}

void install_engine_route_families(ServerHost& host) {
  auto add = [&](RouteFamily row, FamilyHandler handler) {
    auto& slot = host.families[row];
    if (!slot) slot = std::move(handler);
  };
  add(RouteFamily::AssistantSessions, handle_sessions_route);
  add(RouteFamily::Orchestration, handle_orchestration_route);
  add(RouteFamily::AssistantAgents, list_agents_route);
  add(RouteFamily::AssistantProjects, list_projects_route);
}

}  // namespace tavrin::engine::mcp_http_server
