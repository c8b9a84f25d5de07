#pragma once

// The create of a delegated child session on this host, asked for by a
// parent session here (a local caller) or on another host of the
// organisation (a remote caller). The create is idempotent on the
// request's client operation id, which becomes the child's work item id: a
// repeat of the same request returns the first outcome, another request
// under the same id is refused, and a create that fails half-way is rolled
// back completely or left as a marked work item that a repeat reports
// instead of running again. `SessionControlOps::create_delegated_child`
// runs it; the pieces below are its steps.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "engine/delegation/delegation_scope.hpp"
#include "engine/git/worktrees/worktree_list.hpp"
#include "engine/sessions/create_session_idempotency.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions {

/// A parent session on this host.
struct LocalDelegatedCaller {
  core::Uuid work_item_id;
};

/// A parent session on another host.
struct RemoteDelegatedCaller {
  std::string host_id;
  std::optional<std::string> assistant_id;
  core::Uuid work_item_id;
  std::optional<core::Uuid> root_work_item_id;
  delegation::DelegationScope scope = delegation::DelegationScope::SessionWork;
};

using DelegatedCaller = std::variant<LocalDelegatedCaller, RemoteDelegatedCaller>;

struct DelegatedChildCreateRequest {
  DelegatedCaller caller;
  std::string agent_id;
  std::string prompt;
  std::optional<std::string> project_id;
  std::optional<std::string> name;
  std::optional<std::string> working_directory;
  bool auto_worktree = false;
  std::optional<std::string> permission_mode;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> harness_account_id;
  std::optional<std::string> run_id;
  std::optional<std::string> attempt_id;
  /// Its scope is the child's requested scope.
  delegation::DelegationInput delegation;
  core::Uuid client_operation_id;
};

/// The caller as the create sees it.
struct ResolvedDelegatedCaller {
  /// Absent for a local caller.
  std::optional<std::string> host_id;
  std::optional<std::string> assistant_id;
  core::Uuid work_item_id;
  core::Uuid root_work_item_id;
  delegation::DelegationScope scope = delegation::DelegationScope::SessionWork;
};

/// Who the caller is: a local caller's work item is loaded (its scope from
/// its metadata, else `main_assistant` for an assistant session and
/// `session_work` otherwise; its root from its metadata, else itself); a
/// remote caller needs a host id.
Result<ResolvedDelegatedCaller, DelegatedCreateError> resolve_delegated_caller(AppContext& ctx,
                                                                               const DelegatedCaller& caller);

/// The child's role for the scope transition from `caller` to `child`, or
/// `invalid_scope_transition`.
Result<delegation::DelegationRole, DelegatedCreateError> scope_transition_result(
    delegation::DelegationScope caller, delegation::DelegationScope child);

/// The object whose canonical text is the request's fingerprint, built from
/// the request as received; `own_host_id` is this host's relay host id.
Result<nlohmann::json, std::string> delegated_spawn_envelope(std::string_view own_host_id,
                                                             const DelegatedChildCreateRequest& request);

/// True when `item` was made by this spawn of this caller.
bool matches_delegated_spawn(const core::WorkItemFull& item, const ResolvedDelegatedCaller& caller,
                             const DelegatedChildCreateRequest& request);

/// Why a workspace could not be chosen.
enum class WorkspaceError { ProjectRequired, TransitionNotAllowed, MalformedRemoteChildren };

/// The initial working directory of a scope: "workspace" below `assistant_root`
/// for the assistant scopes, the project's root path for project and session
/// work (ProjectRequired without one).
Result<std::filesystem::path, WorkspaceError> resolve_scope_workspace(
    delegation::DelegationScope scope, const std::optional<std::filesystem::path>& project_root,
    const std::filesystem::path& assistant_root);

/// `project_not_found` with the message of the workspace error; `detail`
/// fills the malformed-metadata message.
DelegatedCreateError workspace_error_to_create_error(WorkspaceError error, std::string_view detail = {});

/// Why a child's working directory could not be given to it.
struct DirectoryMaterializationError {
  enum class Kind { WorktreeCreate, Message, SaveSession };
  Kind kind = Kind::Message;
  std::string text;
  /// SaveSession: what the rollback must undo.
  std::optional<git::worktrees::WorktreeInfo> worktree;
  CreateIntentSlot intent;

  /// "Failed to create worktree: {}", the text as it is, or "Failed to save
  /// session: {}".
  std::string message() const;
  /// `invalid_request` for Message, `persistence_failed` for the others.
  std::string_view rollback_code() const;
};

/// The directory a new child works in, and the worktree made for it.
struct MaterializedSessionDirectory {
  std::filesystem::path directory;
  std::optional<git::worktrees::WorktreeInfo> worktree;
};

/// The child's directory: a requested `working_directory` other than the
/// project root must be the project root or one of its worktrees (Message
/// otherwise); without one, a new automatically named worktree when
/// `auto_worktree` is set, else the project root. Blocking.
Result<MaterializedSessionDirectory, DirectoryMaterializationError> materialize_session_directory(
    const std::optional<std::string>& working_directory, const std::filesystem::path& project_root,
    bool auto_worktree);

}  // namespace tavrin::engine::sessions
