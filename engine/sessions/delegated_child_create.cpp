#include "engine/sessions/delegated_child_create.hpp"

#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/delegation/delegation_metadata.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/git/working_directory.hpp"
#include "engine/git/worktrees/worktree_paths.hpp"
#include "engine/git/worktrees/worktree_remove.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/projects/project.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::sessions {

using delegation::DelegationRole;
using delegation::DelegationScope;

namespace {

constexpr std::string_view kKeptCreate = "The failed delegated create remains available for recovery.";
constexpr std::string_view kKeptChild = "The failed delegated child remains available for recovery.";
constexpr std::string_view kDirectoryUnavailable = "The delegated working directory is unavailable.";
constexpr std::size_t kLogExcerpt = 512;

DelegatedCreateError create_error(std::string_view code, std::string_view message) {
  return DelegatedCreateError{std::string(code), std::string(message)};
}

// Text from outside (paths, error texts) as it goes into a log line: cut
// short, control characters escaped.
std::string log_excerpt(std::string_view text) {
  return core::rust_debug_string(core::to_utf8_lossy(text.substr(0, std::min(text.size(), kLogExcerpt))));
}

const delegation::MetadataMap* metadata_of(const core::WorkItemFull& item) {
  const auto* binding = item.agent();
  return binding ? &binding->harness_state.metadata : nullptr;
}

// Absent on both sides, or present on both with the same text.
bool same_optional(const delegation::MetadataMap& metadata, const std::string& key,
                   const std::optional<std::string>& wanted) {
  return delegation::metadata_string(metadata, key) == wanted;
}

std::string own_host_id(const AppContext& ctx) {
  return ctx.relay_connection ? ctx.relay_connection->connection.host_id() : std::string();
}

}  // namespace

// ---- the steps ----

Result<ResolvedDelegatedCaller, DelegatedCreateError> resolve_delegated_caller(
    AppContext& ctx, const DelegatedCaller& caller) {
  if (const auto* local = std::get_if<LocalDelegatedCaller>(&caller)) {
    auto item = ctx.work_items->load(local->work_item_id);
    if (!item) return unexpected(create_error("invalid_request", "The local caller session is unavailable."));
    const auto* metadata = metadata_of(*item);
    if (!metadata)
      return unexpected(create_error("invalid_request", "The local caller is not agent-backed."));
    const auto* assistant = std::get_if<core::AssistantKind>(&item->kind);
    ResolvedDelegatedCaller resolved;
    resolved.work_item_id = item->id;
    resolved.scope = delegation::delegation_scope_from_metadata(*metadata).value_or(
        assistant ? DelegationScope::MainAssistant : DelegationScope::SessionWork);
    resolved.root_work_item_id = delegation::metadata_uuid(*metadata, "root_work_item_id").value_or(item->id);
    if (assistant) resolved.assistant_id = assistant->assistant_id;
    return resolved;
  }
  const auto& remote = std::get<RemoteDelegatedCaller>(caller);
  auto host_id = core::trim(remote.host_id);
  if (host_id.empty())
    return unexpected(create_error("invalid_request", "Remote caller host identity is required."));
  ResolvedDelegatedCaller resolved;
  resolved.host_id = std::string(host_id);
  resolved.assistant_id = remote.assistant_id;
  resolved.work_item_id = remote.work_item_id;
  resolved.root_work_item_id = remote.root_work_item_id.value_or(remote.work_item_id);
  resolved.scope = remote.scope;
  return resolved;
}

Result<DelegationRole, DelegatedCreateError> scope_transition_result(DelegationScope caller,
                                                                     DelegationScope child) {
  if (caller == DelegationScope::MainAssistant && child == DelegationScope::AssistantTask)
    return DelegationRole::Coordinator;
  if (caller == DelegationScope::AssistantTask && child == DelegationScope::ProjectWork)
    return DelegationRole::Executor;
  if (caller == DelegationScope::SessionWork && child == DelegationScope::SessionWork)
    return DelegationRole::Executor;
  return unexpected(
      create_error("invalid_scope_transition", "The parent and child delegation scopes are incompatible."));
}

Result<nlohmann::json, std::string> delegated_spawn_envelope(std::string_view own_host_id,
                                                             const DelegatedChildCreateRequest& request) {
  nlohmann::json provenance = nlohmann::json::object();
  if (const auto* local = std::get_if<LocalDelegatedCaller>(&request.caller)) {
    provenance["local"] = local->work_item_id.to_string();
  } else {
    // The remote origin as the request named it, before any trimming.
    const auto& remote = std::get<RemoteDelegatedCaller>(request.caller);
    auto scope = delegation::delegation_scope_wire(remote.scope);
    if (scope.empty()) return unexpected(std::string("unknown delegation scope"));
    nlohmann::json origin = {{"origin_host_id", remote.host_id},
                             {"origin_work_item_id", remote.work_item_id.to_string()},
                             {"origin_scope", std::string(scope)}};
    if (remote.assistant_id) origin["origin_assistant_id"] = *remote.assistant_id;
    if (remote.root_work_item_id) origin["origin_root_work_item_id"] = remote.root_work_item_id->to_string();
    provenance["remote"] = std::move(origin);
  }
  auto delegation_value = request.delegation.to_canonical_value();
  if (!delegation_value) return unexpected(std::move(delegation_value.error()));

  nlohmann::json body = {{"provenance", std::move(provenance)},
                         {"delegation", std::move(*delegation_value)},
                         {"agent_id", request.agent_id},
                         {"prompt", request.prompt},
                         {"auto_worktree", request.auto_worktree},
                         {"client_operation_id", request.client_operation_id.to_string()}};
  auto optional = [&](const char* key, const std::optional<std::string>& value) {
    if (value) body[key] = *value;
  };
  optional("project_id", request.project_id);
  optional("name", request.name);
  optional("working_directory", request.working_directory);
  optional("permission_mode", request.permission_mode);
  optional("collaboration_mode", request.collaboration_mode);
  optional("model", request.model);
  optional("reasoning_effort", request.reasoning_effort);
  optional("harness_account_id", request.harness_account_id);
  optional("run_id", request.run_id);
  optional("attempt_id", request.attempt_id);
  return nlohmann::json{{"namespace", "delegation_spawn_child"},
                        {"target_host_id", std::string(own_host_id)},
                        {"request", std::move(body)}};
}

bool matches_delegated_spawn(const core::WorkItemFull& item, const ResolvedDelegatedCaller& caller,
                             const DelegatedChildCreateRequest& request) {
  const auto* metadata = metadata_of(item);
  if (!metadata) return false;
  if (delegation::metadata_uuid(*metadata, "parent_work_item_id") != caller.work_item_id) return false;
  if (delegation::metadata_string(*metadata, "parent_host_id") != caller.host_id) return false;
  if (delegation::metadata_uuid(*metadata, "root_work_item_id") != caller.root_work_item_id) return false;
  if (delegation::delegation_scope_from_metadata(*metadata) != request.delegation.scope) return false;
  if (delegation::delegation_role_from_metadata(*metadata) != DelegationRole::Executor) return false;
  return same_optional(*metadata, "origin_assistant_id", caller.assistant_id) &&
         same_optional(*metadata, "task_id", request.delegation.task_id) &&
         same_optional(*metadata, "routine_instruction_file", request.delegation.routine_instruction_file) &&
         same_optional(*metadata, "project_id", request.project_id) &&
         same_optional(*metadata, "delegation_run_id", request.run_id) &&
         same_optional(*metadata, "delegation_attempt_id", request.attempt_id);
}

Result<std::filesystem::path, WorkspaceError> resolve_scope_workspace(
    DelegationScope scope, const std::optional<std::filesystem::path>& project_root,
    const std::filesystem::path& assistant_root) {
  switch (scope) {
    case DelegationScope::MainAssistant:
    case DelegationScope::AssistantTask:
      return assistant_root / "workspace";
    case DelegationScope::ProjectWork:
    case DelegationScope::SessionWork:
      break;
  }
  if (!project_root) return unexpected(WorkspaceError::ProjectRequired);
  return *project_root;
}

DelegatedCreateError workspace_error_to_create_error(WorkspaceError error, std::string_view detail) {
  switch (error) {
    case WorkspaceError::ProjectRequired:
      return create_error("project_not_found",
                          "project_id is required for ProjectWork or SessionWork scope but was not provided");
    case WorkspaceError::TransitionNotAllowed:
      return create_error("project_not_found", "the delegation scope transition is not allowed");
    case WorkspaceError::MalformedRemoteChildren:
      break;
  }
  return create_error("project_not_found",
                      fmt::format("delegation_remote_children metadata is malformed: {}", detail));
}

std::string DirectoryMaterializationError::message() const {
  switch (kind) {
    case Kind::WorktreeCreate:
      return fmt::format("Failed to create worktree: {}", text);
    case Kind::Message:
      break;
    case Kind::SaveSession:
      return fmt::format("Failed to save session: {}", text);
  }
  return text;
}

std::string_view DirectoryMaterializationError::rollback_code() const {
  return kind == Kind::Message ? "invalid_request" : "persistence_failed";
}

namespace {

DirectoryMaterializationError directory_error(DirectoryMaterializationError::Kind kind, std::string text) {
  DirectoryMaterializationError error;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

}  // namespace

Result<MaterializedSessionDirectory, DirectoryMaterializationError> materialize_session_directory(
    const std::optional<std::string>& working_directory, const std::filesystem::path& project_root,
    bool auto_worktree) {
  using Kind = DirectoryMaterializationError::Kind;
  // A requested directory comes from the caller, possibly from another
  // host: it must be the project itself or one of its worktrees, never an
  // arbitrary folder of this machine.
  if (working_directory && !core::trim(*working_directory).empty()) {
    const std::string requested(core::trim(*working_directory));
    if (!git::worktrees::same_path(requested, project_root)) {
      auto listed = engine::worktrees::list_worktrees(project_root);
      if (!listed) return unexpected(directory_error(Kind::Message, listed.error()));
      auto found = engine::worktrees::find_listed_worktree(*listed, requested);
      if (!found) {
        return unexpected(directory_error(
            Kind::Message, "working_directory must be the project root or one of its worktrees"));
      }
      // The session works in the worktree as git lists it.
      return MaterializedSessionDirectory{std::filesystem::path(found->path), std::nullopt};
    }
  }
  git::WorkingDirectoryRequest request;
  request.working_dir = working_directory;
  request.auto_worktree = auto_worktree;
  request.project_path = project_root.string();
  auto made = git::materialize_working_directory(request);
  if (!made) return unexpected(directory_error(Kind::WorktreeCreate, made.error().display()));
  return MaterializedSessionDirectory{std::filesystem::path(made->working_dir), std::move(made->worktree)};
}

// ---- the operation ----

namespace {

class DelegatedCreate {
 public:
  DelegatedCreate(AppContext& ctx, std::shared_ptr<SessionOps> ops, DelegatedChildCreateRequest request)
      : ctx_(ctx), ops_(std::move(ops)), request_(std::move(request)) {}

  Result<core::Uuid, DelegatedCreateError> run();

 private:
  Result<void, DelegatedCreateError> validate() const;
  Result<core::Uuid, DelegatedCreateError> replay(const core::WorkItemFull& existing) const;
  Result<void, DelegatedCreateError> check_preconditions();
  void write_metadata(core::WorkItemFull& item) const;
  Result<core::Uuid, DelegatedCreateError> create(core::WorkItemFull item);
  Result<core::Uuid, DelegatedCreateError> roll_back_materialization(core::WorkItemFull item,
                                                                     DirectoryMaterializationError error);
  Result<core::Uuid, DelegatedCreateError> roll_back_directory(core::WorkItemFull item);
  Result<core::Uuid, DelegatedCreateError> roll_back_start(const core::WorkItemFull& item,
                                                           const std::string& start_error);
  void keep_for_recovery(core::WorkItemFull item, std::string_view what);
  Result<core::Uuid, DelegatedCreateError> remember(DelegatedCreateError error);
  void remove_worktree(const std::optional<git::worktrees::WorktreeInfo>& worktree) const;

  AppContext& ctx_;
  std::shared_ptr<SessionOps> ops_;
  DelegatedChildCreateRequest request_;
  ResolvedDelegatedCaller caller_;
  DelegationRole role_ = DelegationRole::Executor;
  std::string fingerprint_;
  std::optional<core::Uuid> project_uuid_;
  std::filesystem::path project_root_;
  std::optional<std::string> harness_account_id_;
  CreateIntentSlot intent_;
  std::optional<git::worktrees::WorktreeInfo> worktree_;
};

Result<void, DelegatedCreateError> DelegatedCreate::validate() const {
  if (request_.client_operation_id.is_nil())
    return unexpected(
        create_error("invalid_request", "A non-nil canonical client_operation_id is required."));
  if (core::trim(request_.agent_id).empty())
    return unexpected(create_error("invalid_request", "agent_id is required."));
  const auto scope = request_.delegation.scope;
  if (scope != DelegationScope::ProjectWork && scope != DelegationScope::SessionWork) {
    return unexpected(create_error("invalid_delegation_scope",
                                   "Remote children must use project_work or session_work scope."));
  }
  return {};
}

Result<core::Uuid, DelegatedCreateError> DelegatedCreate::run() {
  TAVRIN_TRY(validate());
  auto caller = resolve_delegated_caller(ctx_, request_.caller);
  if (!caller) return unexpected(std::move(caller.error()));
  caller_ = std::move(*caller);
  auto role = scope_transition_result(caller_.scope, request_.delegation.scope);
  if (!role) return unexpected(std::move(role.error()));
  role_ = *role;

  auto envelope = delegated_spawn_envelope(own_host_id(ctx_), request_);
  if (!envelope)
    return unexpected(create_error("invalid_request", "Could not canonicalize delegated child parameters"));
  auto fingerprint = create_fingerprint(*envelope);
  if (!fingerprint) return unexpected(create_error("invalid_request", fingerprint.error()));
  fingerprint_ = std::move(*fingerprint);
  project_uuid_ = parse_optional_uuid(request_.project_id);

  const core::Uuid id = request_.client_operation_id;
  auto operation = ctx_.create_operation_locks->acquire(id);

  auto recent = ctx_.recent_create_outcomes->lookup(id, fingerprint_);
  if (std::holds_alternative<RecentCreateOutcomes::Conflict>(recent)) {
    return unexpected(
        create_error("operation_conflict", "The operation id belongs to a different delegated spawn."));
  }
  if (auto* outcome = std::get_if<CreateOutcome>(&recent)) return std::move(*outcome);

  auto existing = ctx_.work_items->load(id);
  if (existing) return replay(*existing);
  if (existing.error().kind() != core::CoreError::Kind::WorkItemNotFound)
    return unexpected(create_error("internal", "The operation state could not be checked."));

  TAVRIN_TRY(check_preconditions());

  auto name = request_.name ? std::string(core::trim(*request_.name)) : std::string();
  if (name.empty()) name = "Delegated session";
  auto item = core::WorkItemFull::new_interactive(std::move(name), request_.agent_id, project_root_.string(),
                                                  *project_uuid_);
  item.id = id;
  item.client_operation_id = id;
  item.client_operation_fingerprint = fingerprint_;
  item.client_operation_completed = false;
  item.permission_mode = request_.permission_mode;
  item.collaboration_mode = request_.collaboration_mode;
  item.current_model = request_.model;
  item.reasoning_effort = request_.reasoning_effort;
  item.harness_account_id = harness_account_id_;
  write_metadata(item);
  if (auto saved = ctx_.work_items->save(item); !saved) {
    log::warn(kCreateIdempotencyTarget,
              "delegated create intent could not be saved: work_item_id={} error={}", id.to_string(),
              log_excerpt(saved.error().display()));
    return remember(
        create_error("persistence_failed", "The delegated create intent could not be persisted."));
  }
  return create(std::move(item));
}

Result<core::Uuid, DelegatedCreateError> DelegatedCreate::replay(const core::WorkItemFull& existing) const {
  const auto* binding = existing.agent();
  const bool same_spawn = existing.client_operation_id == request_.client_operation_id &&
                          existing.client_operation_fingerprint == fingerprint_ &&
                          std::holds_alternative<core::InteractiveKind>(existing.kind) &&
                          project_uuid_ == existing.project_id && binding &&
                          binding->agent_id == request_.agent_id &&
                          matches_delegated_spawn(existing, caller_, request_);
  if (!same_spawn) {
    return unexpected(
        create_error("operation_conflict", "The operation id belongs to a different delegated spawn."));
  }
  if (existing.client_operation_completed != true) {
    return unexpected(
        create_error("operation_pending", "A durable create is pending and will not be executed again."));
  }
  if (existing.client_operation_terminal_error)
    return unexpected(create_error("rollback_failed", *existing.client_operation_terminal_error));
  if (existing.archived) {
    return unexpected(
        create_error("operation_conflict", "The operation id belongs to an archived delegated child."));
  }
  if (auto path = existing.session_path())
    ctx_.sequence_manager->register_session_log_path(existing.id.to_string(), *path);
  {
    std::unique_lock lock(ctx_.work_item_cache->mutex);
    ctx_.work_item_cache->put(existing);
  }
  return existing.id;
}

Result<void, DelegatedCreateError> DelegatedCreate::check_preconditions() {
  if (caller_.host_id && !ctx_.settings().delegation.accept_remote_spawns) {
    return unexpected(
        create_error("remote_spawns_disabled", "This host does not accept new remote delegated sessions."));
  }
  if (!request_.project_id)
    return unexpected(
        create_error("project_not_found", "A target-local project_id is required for this scope."));
  std::optional<std::filesystem::path> project_root;
  if (project_uuid_) {
    if (auto project = engine::projects::load_project_by_id(ctx_.projects_dir, *project_uuid_))
      project_root = std::filesystem::path(project->repo_path);
  }
  if (!project_root)
    return unexpected(
        create_error("project_not_found", "The requested target-local project is unavailable."));
  auto workspace = resolve_scope_workspace(request_.delegation.scope, project_root, ctx_.paths->root);
  if (!workspace) return unexpected(workspace_error_to_create_error(workspace.error()));
  project_root_ = std::move(*workspace);

  auto descriptor = ctx_.harness_registry->get(request_.agent_id);
  if (!descriptor)
    return unexpected(
        create_error("agent_unavailable", "The requested agent is not available on this host."));
  if (request_.permission_mode) {
    auto offered = adapters::HarnessRegistry::instantiate_adapter(descriptor, "")->permission_modes();
    if (std::find(offered.begin(), offered.end(), *request_.permission_mode) == offered.end()) {
      return unexpected(create_error("invalid_permission_mode",
                                     "The requested permission mode is not supported by this harness."));
    }
  }
  if (request_.harness_account_id) {
    std::string trimmed(core::trim(*request_.harness_account_id));
    if (!engine::harnesses::is_valid_account_id(trimmed))
      return unexpected(
          create_error("invalid_harness_account_id", "The harness account selector is invalid."));
    harness_account_id_ = std::move(trimmed);
  }
  auto detected =
      engine::agents::detect_agent(ctx_, request_.agent_id, engine::agents::DetectionMode::LocateOnly,
                                   /*strict=*/false);
  if (!detected)
    return unexpected(
        create_error("agent_unavailable", "The requested agent is not available on this host."));
  if (!detected->success || !detected->cli_found || !detected->cli_path ||
      core::trim(*detected->cli_path).empty()) {
    return unexpected(
        create_error("agent_unavailable", "The requested agent executable is not available on this host."));
  }
  return {};
}

void DelegatedCreate::write_metadata(core::WorkItemFull& item) const {
  auto& metadata = item.agent()->harness_state.metadata;
  delegation::write_delegation_metadata(metadata, caller_.work_item_id, caller_.root_work_item_id,
                                        request_.delegation.scope, role_, /*user_facing=*/false);
  if (caller_.host_id) insert_string_entry(metadata, "parent_host_id", *caller_.host_id);
  insert_string_entry(metadata, "spawned_by_work_item_id", caller_.work_item_id.to_string());
  insert_string_entry(metadata, "project_id", *request_.project_id);
  if (caller_.assistant_id) insert_string_entry(metadata, "origin_assistant_id", *caller_.assistant_id);
  if (request_.delegation.task_id) insert_string_entry(metadata, "task_id", *request_.delegation.task_id);
  if (request_.run_id) insert_string_entry(metadata, "delegation_run_id", *request_.run_id);
  if (request_.delegation.routine_instruction_file) {
    insert_string_entry(metadata, "routine_instruction_file", *request_.delegation.routine_instruction_file);
  }
  if (request_.attempt_id) insert_string_entry(metadata, "delegation_attempt_id", *request_.attempt_id);
}

Result<core::Uuid, DelegatedCreateError> DelegatedCreate::create(core::WorkItemFull item) {
  using Kind = DirectoryMaterializationError::Kind;
  {
    auto materializing = ctx_.materialization_lock->lock();
    auto made =
        materialize_session_directory(request_.working_directory, project_root_, request_.auto_worktree);
    if (!made) return roll_back_materialization(std::move(item), std::move(made.error()));
    std::error_code missing;
    (void)std::filesystem::status(made->directory, missing);
    if (missing) {
      if (made->worktree) git::worktrees::cleanup_auto_created_worktree(project_root_, made->worktree->path);
      return roll_back_materialization(
          std::move(item), directory_error(Kind::Message, fmt::format("working directory does not exist: {}",
                                                                      made->directory.string())));
    }
    intent_ = engine::worktrees::register_create_intent(ctx_.worktree_create_intents, made->directory);
    worktree_ = std::move(made->worktree);
    item.working_directory = made->directory.string();
    if (worktree_ && worktree_->branch) item.branch = worktree_->branch;
    if (auto saved = ctx_.work_items->save(item); !saved) {
      auto error = directory_error(Kind::SaveSession, saved.error().display());
      error.worktree = std::exchange(worktree_, std::nullopt);
      error.intent = std::exchange(intent_, std::nullopt);
      return roll_back_materialization(std::move(item), std::move(error));
    }
    (void)ctx_.set_work_item(item);
  }

  std::error_code error;
  if (!std::filesystem::is_directory(item.working_directory, error))
    return roll_back_directory(std::move(item));

  if (ctx_.dispatcher) (void)ctx_.dispatcher->dispatch(WorkItemCreated{item});

  Result<void, std::string> started =
      unexpected(std::string("starting a session is not available on this host yet"));
  if (ops_) {
    MessageInputs inputs;
    inputs.permission_mode = request_.permission_mode;
    inputs.collaboration_mode = request_.collaboration_mode;
    inputs.reasoning_effort = request_.reasoning_effort;
    started = ops_->start_session(ctx_, item.id, request_.prompt, std::move(inputs), request_.model,
                                  harness_account_id_);
  }
  if (!started) return roll_back_start(item, started.error());

  auto finalized = finalize_create_outcome(ctx_, item.id, std::nullopt);
  if (!finalized) {
    // The child runs, but a repeat could not learn that: its directory stays
    // counted as a creation in flight so that nothing removes it.
    log::error(kCreateIdempotencyTarget,
               "terminal-state commit failed; leaking worktree create intent to fail closed: work_item_id={} "
               "working_directory={} terminal_state_error={}",
               item.id.to_string(), log_excerpt(item.working_directory), log_excerpt(finalized.error()));
    if (intent_) std::move(*intent_).keep_registered();
    return unexpected(
        create_error("persistence_failed",
                     "The running child was preserved, but its create outcome could not be finalized."));
  }
  intent_.reset();
  return item.id;
}

Result<core::Uuid, DelegatedCreateError> DelegatedCreate::roll_back_materialization(
    core::WorkItemFull item, DirectoryMaterializationError error) {
  if (ctx_.delete_work_item(item.id)) {
    remove_worktree(error.worktree);
    error.intent.reset();
    return remember(create_error(error.rollback_code(), error.message()));
  }
  intent_ = std::move(error.intent);
  auto published = publish_create_outcome(ctx_, item, std::string(kKeptCreate), intent_);
  if (!published) keep_for_recovery(std::move(item), "delegated materialization recovery publication failed");
  return remember(create_error("rollback_failed", "The failed delegated create could not be rolled back."));
}

Result<core::Uuid, DelegatedCreateError> DelegatedCreate::roll_back_directory(core::WorkItemFull item) {
  if (ctx_.delete_work_item(item.id)) {
    remove_worktree(worktree_);
    intent_.reset();
    return remember(create_error("persistence_failed", kDirectoryUnavailable));
  }
  auto published = publish_create_outcome(ctx_, item, std::string(kKeptCreate), intent_);
  if (!published) keep_for_recovery(std::move(item), "delegated directory recovery publication failed");
  return remember(create_error("rollback_failed", kDirectoryUnavailable));
}

Result<core::Uuid, DelegatedCreateError> DelegatedCreate::roll_back_start(const core::WorkItemFull& item,
                                                                          const std::string& start_error) {
  if (ctx_.delete_work_item(item.id)) {
    intent_.reset();
    remove_worktree(worktree_);
    if (ctx_.dispatcher) (void)ctx_.dispatcher->dispatch(WorkItemArchived{item.id});
    return remember(create_error("spawn_failed", start_error));
  }
  (void)finalize_create_outcome_and_release_intent(ctx_, item.id, std::string(kKeptChild), intent_);
  return remember(create_error("rollback_failed", kKeptChild));
}

// The outcome could not be recorded: the caller's copy goes into the cache
// so that the child is at least visible, and the intent is never released.
void DelegatedCreate::keep_for_recovery(core::WorkItemFull item, std::string_view what) {
  const auto id = item.id;
  if (auto cached = ctx_.set_work_item(std::move(item)); !cached) {
    log::warn(kCreateIdempotencyTarget, "{}: work_item_id={} error={}", what, id.to_string(),
              log_excerpt(cached.error().display()));
  }
  if (intent_) std::move(*intent_).keep_registered();
  intent_.reset();
}

Result<core::Uuid, DelegatedCreateError> DelegatedCreate::remember(DelegatedCreateError error) {
  ctx_.recent_create_outcomes->record(request_.client_operation_id, fingerprint_, unexpected(error));
  return unexpected(std::move(error));
}

void DelegatedCreate::remove_worktree(const std::optional<git::worktrees::WorktreeInfo>& worktree) const {
  if (worktree) git::worktrees::cleanup_auto_created_worktree(project_root_, worktree->path);
}

}  // namespace

Result<core::Uuid, DelegatedCreateError> SessionControlOps::create_delegated_child(
    DelegatedChildCreateRequest request) {
  return DelegatedCreate(*ctx_, published_session_ops(), std::move(request)).run();
}

}  // namespace tavrin::engine::sessions
