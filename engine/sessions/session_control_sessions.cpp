// The session-control operations that the loopback session routes call on
// this host: the caller's right over a target session, stopping, reading a
// page of the session log, creating and starting a session, and the session
// on whose behalf the operator acts. Each turns the failures of the session
// services into a `SessionControlError` by kind.

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/atomic_file.hpp"
#include "core/storage/line_file.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/projects/project.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_naming.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/sessions/session_service.hpp"

namespace tavrin::engine::sessions {

namespace {

// A service failure becomes the session-control error of its kind, with
// the failure's display text as message.
SessionControlError from_service_error(const SessionServiceError& error) {
  switch (error.kind) {
    case SessionServiceError::Kind::NotFound:
      return SessionControlError::not_found(error.display());
    case SessionServiceError::Kind::InvalidState:
      return SessionControlError::conflict(error.display());
    case SessionServiceError::Kind::Validation:
      return SessionControlError::invalid_request(error.display());
    default:
      return SessionControlError::internal(error.display());
  }
}

// What a part of the engine that this build lacks answers: 501 `not_available`.
SessionControlError not_available(std::string_view what) {
  return SessionControlError::coded(501, "not_available",
                                    fmt::format("{} is not available on this host yet", what));
}

bool is_assistant(const core::WorkItemFull& item) {
  return std::holds_alternative<core::AssistantKind>(item.kind);
}

const std::string* assistant_of(const core::WorkItemFull& item) {
  const auto* assistant = std::get_if<core::AssistantKind>(&item.kind);
  return assistant ? &assistant->assistant_id : nullptr;
}

// The root of an item's delegation tree: its `root_work_item_id` metadata
// when that holds a UUID, else its own id.
core::Uuid delegation_root(const core::WorkItemFull& item) {
  if (const auto* binding = item.agent()) {
    auto it = binding->harness_state.metadata.find("root_work_item_id");
    if (it != binding->harness_state.metadata.end() && it->second.get().is_string()) {
      if (auto id = core::Uuid::parse(it->second.get().get_ref<const std::string&>())) return *id;
    }
  }
  return item.id;
}

bool is_active_status(core::WorkItemStatus status) {
  return status != core::WorkItemStatus::Stopped && status != core::WorkItemStatus::Completed &&
         status != core::WorkItemStatus::Failed;
}

// The item from the cache, else from its file (archived items are not cached).
std::optional<core::WorkItemFull> find_item(const AppContext& ctx, const core::Uuid& id) {
  if (auto cached = ctx.get_work_item(id)) return cached;
  auto stored = ctx.work_items->get(id);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

// True when `dir` is `repo` or a linked worktree of it (its `.git` file
// points into the repository's worktree folder).
bool is_project_dir(const std::filesystem::path& dir, const std::filesystem::path& repo) {
  std::error_code error;
  auto canonical_dir = std::filesystem::weakly_canonical(dir, error);
  if (error) return false;
  auto canonical_repo = std::filesystem::weakly_canonical(repo, error);
  if (error) return false;
  if (canonical_dir == canonical_repo) return true;
  auto marker = core::read_file(canonical_dir / ".git");
  if (!marker) return false;
  auto text = core::trim(*marker);
  if (!text.starts_with("gitdir:")) return false;
  auto gitdir = std::filesystem::path(std::string(core::trim(text.substr(7))));
  return gitdir.parent_path().parent_path() == canonical_repo / ".git" / "worktrees" ||
         gitdir.parent_path() == canonical_repo / ".git" / "worktrees";
}

}  // namespace

void SessionControlOps::publish_session_ops(std::shared_ptr<SessionOps> ops) {
  std::lock_guard lock(session_ops_mutex_);
  session_ops_ = std::move(ops);
}

std::shared_ptr<SessionOps> SessionControlOps::published_session_ops() const {
  std::lock_guard lock(session_ops_mutex_);
  return session_ops_;
}

Result<void, SessionControlError> SessionControlOps::authorize_caller_for_target(
    const std::optional<CallerIdentity>& caller, const core::Uuid& target) const {
  if (!caller || caller->session_id == target) return {};
  std::shared_lock lock(ctx_->work_item_cache->mutex);
  const auto& items = ctx_->work_item_cache->items();
  auto own = items.find(caller->session_id);
  if (own == items.end())
    return unexpected(SessionControlError::not_found("caller session not found in cache"));
  auto other = items.find(target);
  if (other == items.end())
    return unexpected(SessionControlError::not_found("target session not found in cache"));
  if (!caller->assistant_id) {
    if (is_assistant(own->second)) {
      return unexpected(SessionControlError::forbidden(
          "caller session is an assistant session; assistant callers must supply assistant_id"));
    }
    return {};
  }
  const std::string* owner = assistant_of(own->second);
  if (!owner) return unexpected(SessionControlError::forbidden("caller is not an assistant session"));
  if (*owner != *caller->assistant_id) {
    return unexpected(
        SessionControlError::forbidden("caller_assistant_id does not match the caller session's owner"));
  }
  const std::string* target_owner = assistant_of(other->second);
  if (target_owner && *target_owner == *caller->assistant_id) return {};
  const core::Uuid root = delegation_root(other->second);
  if (root == caller->session_id || root == delegation_root(own->second)) return {};
  return unexpected(SessionControlError::forbidden(
      "caller is not authorized to act on target session (not in the same delegation tree)"));
}

Result<void, SessionControlError> SessionControlOps::stop_session(
    const core::Uuid& work_item_id, const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  engine::sessions::launch::McpRegistries registries{registries_.capabilities, registries_.bootstraps,
                                                     registries_.ready};
  auto stopped = disconnect_session(*ctx_, registries, work_item_id);
  if (!stopped) return unexpected(from_service_error(stopped.error()));
  return {};
}

namespace {

// The sender record of a message an agent sends to another session.
std::optional<core::JsonMap> sender_record(const std::optional<CallerIdentity>& caller) {
  if (!caller) return std::nullopt;
  core::JsonMap record;
  if (caller->assistant_id) {
    record.emplace("sender_id", nlohmann::json(*caller->assistant_id));
    record.emplace("sender_name", nlohmann::json("assistant:" + *caller->assistant_id));
    record.emplace("sender_type", nlohmann::json("assistant"));
  } else {
    const std::string id = caller->session_id.to_string();
    record.emplace("sender_id", nlohmann::json(id));
    record.emplace("sender_name", nlohmann::json("session:" + id));
    record.emplace("sender_type", nlohmann::json("session"));
  }
  return record;
}

bool is_busy_text(std::string_view text) {
  for (std::string_view busy : {"Agent is still processing", "already starting or processing a turn",
                                "Session is already starting", "Session already has an active process"}) {
    if (text.find(busy) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<void, SessionControlError> SessionControlOps::send_message(
    const core::Uuid& work_item_id, std::string text, std::optional<std::string> collaboration_mode,
    const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  std::shared_ptr<SessionOps> ops = published_session_ops();
  if (!ops) return unexpected(not_available("sending a message to a session"));
  MessageInputs inputs;
  inputs.collaboration_mode = std::move(collaboration_mode);
  inputs.sender_metadata = sender_record(caller);
  auto sent = ops->send_message(*ctx_, work_item_id, std::move(text), std::move(inputs));
  if (sent) return {};
  const std::string& error = sent.error();
  if (is_busy_text(error))
    return unexpected(SessionControlError::coded(
        409, "session_busy",
        fmt::format(
            "session {} is busy (a turn is starting, running, or waiting on a prompt); the message was not "
            "delivered and nothing was queued. To change the current turn, use tv_steer_session (Running or "
            "Waiting sessions on a harness that can steer). Otherwise wait until tv_get_session_status "
            "reports ready, then send again. Detail: {}",
            work_item_id.to_string(), error)));
  if (error.starts_with("InvalidState {")) return unexpected(SessionControlError::conflict(error));
  return unexpected(SessionControlError::internal(error));
}

Result<void, SessionControlError> SessionControlOps::steer_session(
    const core::Uuid& work_item_id, std::string text, const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  SessionService service(ctx_,
                         {.mcp = {registries_.capabilities, registries_.bootstraps, registries_.ready}});
  auto steered = service.steer(work_item_id, std::move(text), std::nullopt, std::nullopt, std::nullopt);
  if (steered) return {};
  const SteerError& error = steered.error();
  switch (error.kind) {
    case SteerError::Kind::SessionNotActive:
      return unexpected(SessionControlError::conflict(
          "session is not in a steerable state (steering requires a Running or Waiting session); it has no "
          "turn "
          "in flight, so send the text with tv_send_session_message, which starts a new turn"));
    case SteerError::Kind::Unsupported:
      return unexpected(SessionControlError::conflict(fmt::format(
          "harness cannot steer this turn ({}); nothing queues text for a busy session, so wait until "
          "tv_get_session_status reports ready and then send it with tv_send_session_message",
          error.message)));
    case SteerError::Kind::Failed:
      break;
  }
  return unexpected(from_service_error(error.error));
}

Result<void, SessionControlError> SessionControlOps::interrupt_session(
    const core::Uuid& work_item_id, const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  SessionService service(ctx_,
                         {.mcp = {registries_.capabilities, registries_.bootstraps, registries_.ready}});
  auto interrupted = service.interrupt_session(work_item_id);
  if (!interrupted) return unexpected(from_service_error(interrupted.error()));
  return {};
}

Result<SessionEventsPage, SessionControlError> SessionControlOps::get_session_events(
    const core::Uuid& work_item_id, const SessionEventsQuery& query,
    const std::optional<CallerIdentity>& caller) const {
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  auto item = find_item(*ctx_, work_item_id);
  if (!item)
    return unexpected(SessionControlError::not_found(fmt::format("work item: {}", work_item_id.to_string())));
  auto log = item->session_path();
  if (!log) return unexpected(SessionControlError::conflict("session not started"));
  const std::uint32_t size =
      std::clamp<std::uint32_t>(query.limit.value_or(kDefaultEventsPage), 1, kMaxEventsPage);
  auto page = core::storage::read_jsonl_page(*log, query.before_offset, size);
  if (!page)
    return unexpected(SessionControlError::internal(fmt::format("jsonl read: {}", page.error().display())));
  return SessionEventsPage{std::move(page->rows), page->next_before};
}

Result<core::Uuid, SessionControlError> SessionControlOps::create_session(CreateSessionRequest request) {
  if (request.retry_stop_prior && !request.retry_of_session_id) {
    return unexpected(SessionControlError::invalid_request("retry_stop_prior requires retry_of_session_id"));
  }
  if (request.name && core::trim(*request.name).empty()) {
    return unexpected(SessionControlError::invalid_request("name cannot be empty"));
  }
  if (!request.prompt || core::trim(*request.prompt).empty()) {
    return unexpected(SessionControlError::invalid_request("prompt must not be empty"));
  }
  if (request.caller) {
    const auto& caller = *request.caller;
    if (caller.assistant_id) {
      return unexpected(
          SessionControlError::forbidden("tv_create_session is regular-session-only; assistants must create "
                                         "sessions with tv_start_session and a "
                                         "delegation block"));
    }
    auto own = ctx_->get_work_item(caller.session_id);
    if (!own) return unexpected(SessionControlError::not_found("caller session not found in cache"));
    if (is_assistant(*own)) {
      return unexpected(SessionControlError::forbidden(
          "caller session is an assistant session; assistant callers must supply assistant_id"));
    }
  }
  // Workers, retries and new worktrees come with orchestration, delegation
  // and worktree creation.
  if (request.retry_of_session_id) return unexpected(not_available("retrying a session"));
  if (request.run_id || request.task_id) return unexpected(not_available("the orchestration service"));
  if (request.auto_worktree) return unexpected(not_available("creating a worktree for a session"));

  if (!ctx_->harness_registry->get(request.agent_id)) {
    return unexpected(
        SessionControlError::invalid_request(fmt::format("Unknown agent_id '{}'", request.agent_id)));
  }
  if (!request.project_id) return unexpected(SessionControlError::invalid_request("project_id is required"));
  auto project_id = core::Uuid::parse(*request.project_id);
  if (!project_id) {
    return unexpected(
        SessionControlError::invalid_request(fmt::format("invalid project_id: {}", *request.project_id)));
  }
  auto project = engine::projects::load_project_by_id(ctx_->projects_dir, *project_id);
  if (!project)
    return unexpected(
        SessionControlError::not_found(fmt::format("project {} was not found", *request.project_id)));
  std::string working_directory = project->repo_path;
  if (request.working_directory) {
    if (!is_project_dir(*request.working_directory, project->repo_path)) {
      return unexpected(SessionControlError::invalid_request(
          "working_directory must be the project root or one of its worktrees (see tv_list_worktrees)"));
    }
    working_directory = *request.working_directory;
  }

  auto ops = published_session_ops();
  if (!ops) return unexpected(not_available("starting a session"));

  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.name = request.name ? *request.name : default_session_name();
  item.name_source = request.name ? core::NameSource::User : core::NameSource::Derived;
  item.status = core::WorkItemStatus::Ready;
  item.working_directory = working_directory;
  item.project_id = *project_id;
  item.created_at = core::now();
  item.kind = core::InteractiveKind{core::AgentBinding{request.agent_id, std::nullopt, {}}};
  item.permission_mode = request.permission_mode;
  item.collaboration_mode = request.collaboration_mode;
  item.current_model = request.model;
  item.harness_account_id = request.harness_account_id;
  item.reasoning_effort = request.reasoning_effort;
  if (request.subagent && request.caller) item.subagent_of = request.caller->session_id;
  if (auto saved = ctx_->work_items->save(item); !saved) {
    return unexpected(SessionControlError::internal(saved.error().display()));
  }
  if (auto cached = ctx_->set_work_item(item); !cached) {
    (void)ctx_->delete_work_item(item.id);
    return unexpected(SessionControlError::internal(cached.error().display()));
  }

  MessageInputs inputs;
  inputs.permission_mode = request.permission_mode;
  inputs.collaboration_mode = request.collaboration_mode;
  inputs.reasoning_effort = request.reasoning_effort;
  auto started = ops->start_session(*ctx_, item.id, std::move(*request.prompt), std::move(inputs),
                                    std::move(request.model), std::move(request.harness_account_id));
  if (!started) {
    // The new session never became usable: it goes again.
    (void)ctx_->delete_work_item(item.id);
    return unexpected(SessionControlError::internal(started.error()));
  }
  return item.id;
}

Result<void, SessionControlError> SessionControlOps::rename_session(
    const core::Uuid& work_item_id, const std::string& name, const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  if (core::trim(name).empty())
    return unexpected(SessionControlError::invalid_request("name cannot be empty"));
  core::WorkItemFull renamed;
  {
    core::LockGuard lock = ctx_->work_items->lock_item(work_item_id);
    auto item = ctx_->work_items->load(work_item_id);
    if (!item)
      return unexpected(SessionControlError::internal(fmt::format("rename: {}", item.error().display())));
    item->name = name;
    item->name_source = core::NameSource::User;
    if (auto saved = ctx_->work_items->save(*item); !saved) {
      return unexpected(SessionControlError::internal(fmt::format("rename: {}", saved.error().display())));
    }
    if (!item->archived) (void)ctx_->set_work_item(*item);
    renamed = std::move(*item);
  }
  if (ctx_->dispatcher) (void)ctx_->dispatcher->dispatch(WorkItemUpdated{std::move(renamed)});
  return {};
}

namespace {

// The session service over this engine, with the loopback server's registries.
SessionService session_service(const std::shared_ptr<AppContext>& ctx,
                               const SessionControlOps::Registries& r) {
  SessionServiceHooks hooks;
  hooks.mcp = engine::sessions::launch::McpRegistries{r.capabilities, r.bootstraps, r.ready};
  hooks.thinking_null_when_unknown = true;
  return SessionService(ctx, std::move(hooks));
}

}  // namespace

Result<void, SessionControlError> SessionControlOps::set_session_model(
    const core::Uuid& work_item_id, std::optional<std::string> model,
    const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(require_regular_session_caller(caller, "tv_set_session_model"));
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  auto changed = session_service(ctx_, registries_).set_model(work_item_id, std::move(model));
  if (!changed) return unexpected(from_service_error(changed.error()));
  return {};
}

Result<void, SessionControlError> SessionControlOps::set_session_permission_mode(
    const core::Uuid& work_item_id, const std::string& mode, const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(require_regular_session_caller(caller, "tv_set_session_permission_mode"));
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  auto changed = session_service(ctx_, registries_).set_permission_mode(work_item_id, mode);
  if (!changed) return unexpected(from_service_error(changed.error()));
  return {};
}

Result<void, SessionControlError> SessionControlOps::set_session_collaboration_mode(
    const core::Uuid& work_item_id, const std::string& mode, const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(require_regular_session_caller(caller, "tv_set_session_collaboration_mode"));
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  auto changed = session_service(ctx_, registries_).set_collaboration_mode(work_item_id, mode);
  if (!changed) return unexpected(from_service_error(changed.error()));
  return {};
}

Result<void, SessionControlError> SessionControlOps::set_session_reasoning_effort(
    const core::Uuid& work_item_id, const std::string& effort, const std::optional<CallerIdentity>& caller) {
  TAVRIN_TRY(require_regular_session_caller(caller, "tv_set_session_reasoning_effort"));
  TAVRIN_TRY(authorize_caller_for_target(caller, work_item_id));
  session_service(ctx_, registries_).set_reasoning_effort(work_item_id, effort);
  return {};
}

Result<CallerIdentity, SessionControlError> SessionControlOps::resolve_on_behalf_of_owner(
    const core::Uuid& work_item_id, bool assistant_coordinator) const {
  if (work_item_id.is_nil()) {
    return unexpected(SessionControlError::invalid_request("on_behalf_of_work_item_id must not be nil"));
  }
  auto item = ctx_->get_work_item(work_item_id);
  if (!item) {
    return unexpected(
        SessionControlError::not_found(fmt::format("session {} was not found", work_item_id.to_string())));
  }
  if (!item->agent() || item->archived || !is_active_status(item->status)) {
    return unexpected(SessionControlError::invalid_request(
        fmt::format("session {} must be active and agent-backed", work_item_id.to_string())));
  }
  if (is_assistant(*item)) {
    if (!assistant_coordinator) {
      return unexpected(SessionControlError::forbidden("on-behalf selection requires a regular session"));
    }
    return unexpected(SessionControlError::coded(
        403, "assistant_coordinator_requires_mcp",
        "assistant-owned coordinator runs must start workers through tv_spawn_subagent (preferred) or "
        "tv_start_session"));
  }
  return CallerIdentity{work_item_id, std::nullopt};
}

namespace {

std::optional<std::string> metadata_text(const core::WorkItemFull& item, std::string_view key) {
  const auto* binding = item.agent();
  if (!binding) return std::nullopt;
  auto it = binding->harness_state.metadata.find(std::string(key));
  if (it == binding->harness_state.metadata.end() || !it->second.get().is_string()) return std::nullopt;
  return it->second.get().get<std::string>();
}

bool opened_for_user(const core::WorkItemFull& item) {
  const auto* binding = item.agent();
  if (!binding) return false;
  auto it = binding->harness_state.metadata.find("delegation_user_facing");
  return it != binding->harness_state.metadata.end() && it->second.get() == nlohmann::json(true);
}

bool is_delegation_parent(const core::WorkItemFull& child, const core::Uuid& parent) {
  auto text = metadata_text(child, "parent_work_item_id");
  if (!text) return false;
  auto id = core::Uuid::parse(*text);
  return id && *id == parent;
}

constexpr std::string_view kUserOnlyPrompt =
    "this session was opened for the user; its prompts are the user's to answer";

}  // namespace

Result<void, SessionControlError> SessionControlOps::approve_permission(
    engine::prompts::PermissionState& permissions, const std::string& permission_id,
    engine::prompts::PermissionAction action, const std::optional<CallerIdentity>& caller) {
  // The prompt's session: a held loopback request, else an adapter approval.
  std::optional<core::Uuid> holder;
  bool user_only = false;
  for (auto& pending : permissions.pending_snapshot(std::nullopt)) {
    if (pending.id == permission_id) {
      holder = pending.work_item_id;
      user_only = pending.user_only;
    }
  }
  if (!holder) {
    for (auto& [id, approval] : permissions.codex_approvals_snapshot()) {
      if (id == permission_id) holder = approval.work_item_id;
    }
  }
  if (!holder) {
    return unexpected(SessionControlError::not_found(
        fmt::format("No pending permission with request_id: {}", permission_id)));
  }
  engine::prompts::ResolveOptions options;
  if (caller) {
    if (user_only) return unexpected(SessionControlError::forbidden("only the user may answer this prompt"));
    TAVRIN_TRY(authorize_caller_for_target(caller, *holder));
    auto session = ctx_->get_work_item(*holder);
    if (session && opened_for_user(*session))
      return unexpected(SessionControlError::forbidden(std::string(kUserOnlyPrompt)));
    if (action == engine::prompts::PermissionAction::AlwaysAllow && session &&
        is_delegation_parent(*session, caller->session_id)) {
      return unexpected(
          SessionControlError::forbidden("a delegation parent may allow a child's permission once or deny "
                                         "it; Always Allow is reserved for the user"));
    }
    options.answered_by_agent = true;
    options.resolved_by.id = caller->session_id.to_string();
  }
  if (auto resolved = permissions.resolve(*holder, permission_id, action, options); !resolved) {
    using Kind = engine::prompts::PromptResponseError::Kind;
    switch (resolved.error().kind) {
      case Kind::PromptNotFound:
      case Kind::WorkItemNotFound:
        return unexpected(SessionControlError::not_found(resolved.error().display()));
      case Kind::Rejected:
        return unexpected(SessionControlError::coded(resolved.error().status, resolved.error().refusal_code,
                                                     resolved.error().message));
      case Kind::AdapterFailed:
      case Kind::PersistFailed:
        break;
    }
    return unexpected(SessionControlError::internal(resolved.error().display()));
  }
  return {};
}

Result<void, SessionControlError> SessionControlOps::answer_question(
    engine::prompts::QuestionState& questions, const std::string& question_id, std::string answer,
    const std::optional<CallerIdentity>& caller, bool as_parent) {
  if (as_parent && !caller) {
    return unexpected(SessionControlError::coded(403, "delegation_approval_required",
                                                 "a delegation-parent answer needs a session caller"));
  }
  std::vector<core::Uuid> ids;
  {
    std::shared_lock lock(ctx_->work_item_cache->mutex);
    ids.reserve(ctx_->work_item_cache->items().size());
    for (const auto& [id, item] : ctx_->work_item_cache->items()) ids.push_back(id);
  }
  std::optional<core::Uuid> holder;
  for (const auto& id : ids) {
    auto pending = questions.ids_for_work_item(id);
    if (std::find(pending.begin(), pending.end(), question_id) != pending.end()) holder = id;
  }
  if (!holder) {
    return unexpected(SessionControlError::not_found(
        fmt::format("No pending adapter question with question_id: {}", question_id)));
  }
  if (caller) {
    TAVRIN_TRY(authorize_caller_for_target(caller, *holder));
    auto session = ctx_->get_work_item(*holder);
    if (as_parent) {
      if (!session || !is_delegation_parent(*session, caller->session_id)) {
        return unexpected(SessionControlError::coded(
            403, "delegation_approval_required", "the caller is not the delegation parent of this session"));
      }
    } else if (session && opened_for_user(*session)) {
      return unexpected(SessionControlError::forbidden(std::string(kUserOnlyPrompt)));
    }
  }
  engine::prompts::AnswerOptions options;
  if (as_parent) {
    // The session may have been re-parented since the check above.
    options.scope = [this, parent = caller->session_id](const core::Uuid& id) {
      auto session = ctx_->get_work_item(id);
      return session && is_delegation_parent(*session, parent);
    };
  }
  if (auto answered = questions.answer(*holder, question_id, std::move(answer), options); !answered) {
    using Kind = engine::prompts::PromptResponseError::Kind;
    const auto& error = answered.error();
    switch (error.kind) {
      case Kind::PromptNotFound:
      case Kind::WorkItemNotFound:
        return unexpected(SessionControlError::not_found(error.message));
      case Kind::Rejected:
        return unexpected(SessionControlError::coded(error.status, error.refusal_code, error.message));
      case Kind::AdapterFailed:
      case Kind::PersistFailed:
        break;
    }
    return unexpected(SessionControlError::internal(error.display()));
  }
  return {};
}

Result<std::vector<PendingAction>, SessionControlError> SessionControlOps::get_pending_actions(
    const std::optional<core::Uuid>& filter, const std::optional<CallerIdentity>& caller,
    std::vector<PendingAction> pending) const {
  if (caller) {
    if (caller->assistant_id && !filter) {
      return unexpected(
          SessionControlError::invalid_request("in-assistant callers must specify a work_item_id filter"));
    }
    if (filter) {
      TAVRIN_TRY(authorize_caller_for_target(caller, *filter));
    } else {
      auto own = ctx_->get_work_item(caller->session_id);
      if (!own) return unexpected(SessionControlError::not_found("caller session not found in cache"));
      if (is_assistant(*own)) {
        return unexpected(SessionControlError::forbidden(
            "caller session is an assistant session; assistant callers must supply assistant_id"));
      }
    }
  }
  if (filter) {
    std::erase_if(pending, [&](const PendingAction& action) { return action.work_item_id != *filter; });
  }
  // Stable: equal times keep permissions, then approvals, then questions.
  std::stable_sort(pending.begin(), pending.end(), [](const PendingAction& a, const PendingAction& b) {
    return a.requested_at < b.requested_at;
  });
  return pending;
}

}  // namespace tavrin::engine::sessions
