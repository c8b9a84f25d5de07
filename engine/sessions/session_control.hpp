#pragma once

// The session-control operations the loopback server's route families call:
// checking a presented capability against a claimed caller, the
// regular-session rule, the bootstrap exchange and the ready ping. The rest
// of session control (starts, stops, archiving, delegated starts) comes with
// its own subsystem and extends this class.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "engine/sessions/caller_identity.hpp"

namespace tavrin::engine::sessions::launch {
class McpCapabilityRegistry;
class McpBootstrapRegistry;
class McpReadyRegistry;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::prompts {
class PermissionState;
class QuestionState;
enum class PermissionAction;
}  // namespace tavrin::engine::prompts

namespace tavrin::engine::sessions {

class SessionOps;
struct DelegatedChildCreateRequest;
struct DelegatedCreateError;

/// Error of the session-control operations.
struct SessionControlError {
  enum class Kind { InvalidRequest, NotFound, Forbidden, Conflict, Coded, Internal, RetryStartFailed };
  Kind kind;
  /// The text (for Coded and RetryStartFailed: the message as it is).
  std::string text;
  /// Coded only.
  std::uint16_t coded_status = 500;
  std::string coded_code;
  /// RetryStartFailed only: the retry's attempt and the two sessions.
  std::string attempt_id;
  core::Uuid prior_session_id;
  core::Uuid replacement_session_id;

  static SessionControlError invalid_request(std::string text) {
    return {Kind::InvalidRequest, std::move(text)};
  }
  static SessionControlError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static SessionControlError forbidden(std::string text) { return {Kind::Forbidden, std::move(text)}; }
  static SessionControlError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
  static SessionControlError coded(std::uint16_t status, std::string code, std::string message) {
    return {Kind::Coded, std::move(message), status, std::move(code)};
  }
  static SessionControlError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  static SessionControlError retry_start_failed(std::string message) {
    return {Kind::RetryStartFailed, std::move(message)};
  }
  static SessionControlError retry_start_failed(std::string attempt_id, std::string message,
                                                core::Uuid prior_session_id,
                                                core::Uuid replacement_session_id) {
    SessionControlError error{Kind::RetryStartFailed, std::move(message)};
    error.attempt_id = std::move(attempt_id);
    error.prior_session_id = prior_session_id;
    error.replacement_session_id = replacement_session_id;
    return error;
  }

  /// The snake_case code ("invalid_request", ..., the coded code, "retry_start_failed").
  std::string_view code() const;
  /// The message: "invalid request: {}", "not found: {}", "forbidden: {}", "conflict: {}", the coded
  /// message, "internal: {}", or the retry message as it is.
  std::string display() const;
  /// The reply status: 400, 404, 403, 409, the coded status, 500, 502.
  std::uint16_t status() const;
  friend bool operator==(const SessionControlError&, const SessionControlError&) = default;
};

/// The query of a session events page.
struct SessionEventsQuery {
  std::optional<std::uint64_t> before_offset;
  std::optional<std::uint32_t> limit;
};

/// One page of a session log, oldest row first.
struct SessionEventsPage {
  std::vector<nlohmann::json> events;
  /// Where the earliest row read starts, when older rows remain.
  std::optional<std::uint64_t> next_before_offset;
};

/// Page sizes of `get_session_events`.
inline constexpr std::uint32_t kDefaultEventsPage = 50;
inline constexpr std::uint32_t kMaxEventsPage = 500;

/// The create request of a session: the start fields of the create route's
/// body, with `caller` the caller the route settled on.
struct CreateSessionRequest {
  bool subagent = false;
  std::optional<std::string> collaboration_mode;
  std::string agent_id;
  std::optional<std::string> project_id;
  std::optional<std::string> name;
  std::optional<std::string> working_directory;
  bool auto_worktree = false;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> harness_account_id;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  std::optional<core::Uuid> retry_of_session_id;
  std::optional<bool> retry_stop_prior;
  std::optional<engine::sessions::CallerIdentity> caller;
};

/// One prompt that waits for an answer.
struct PendingAction {
  enum class Kind { Permission, CodexPermission, Question };
  Kind kind = Kind::Permission;
  std::string id;
  core::Uuid work_item_id;
  /// Permission kinds.
  std::string tool_name;
  std::string description;
  /// Questions.
  std::string prompt;
  core::SystemTime requested_at{};
};

/// The session-control operations of this engine.
class SessionControlOps : public std::enable_shared_from_this<SessionControlOps> {
 public:
  struct Registries {
    std::shared_ptr<engine::sessions::launch::McpCapabilityRegistry> capabilities;
    std::shared_ptr<engine::sessions::launch::McpBootstrapRegistry> bootstraps;
    std::shared_ptr<engine::sessions::launch::McpReadyRegistry> ready;
  };
  /// Stops a session's live agent process; called by the bootstrap replay
  /// alarm. Unset: the stop is only logged as requested.
  using StopSession = std::function<void(const core::Uuid& work_item_id)>;

  SessionControlOps(std::shared_ptr<AppContext> ctx, Registries registries, StopSession stop_session = {});

  /// Success when `token` is the live capability of the caller's session with
  /// the same assistant binding; otherwise Forbidden.
  Result<void, SessionControlError> verify_caller_capability(
      const std::optional<std::string>& token, const engine::sessions::CallerIdentity& caller) const;

  /// Success without a caller or for a regular session; Forbidden for an
  /// assistant caller or an assistant session, NotFound when the caller's
  /// session is not cached.
  Result<void, SessionControlError> require_regular_session_caller(
      const std::optional<engine::sessions::CallerIdentity>& caller, std::string_view tool_name) const;

  /// Trades a bootstrap (and optional restart proof) for a capability token.
  Result<std::string, SessionControlError> exchange_bootstrap(
      std::string_view bootstrap, const std::optional<std::string>& restart_proof);

  /// Records the sidecar's ready ping for the session id text.
  void mark_mcp_ready(std::string_view session_id);

  /// Stops the session's live agent process, if it has one; failures are the
  /// stopper's to log.
  void stop_live_process(const core::Uuid& work_item_id);

  /// A new reference to this service, handed on to operations that take one.
  std::shared_ptr<SessionControlOps> shared_session_handle();

  // ---- the operations of the session routes (session_control_sessions.cpp) ----

  /// Publishes the host's session operations, through which created sessions
  /// are started; until then a create fails as not available.
  void publish_session_ops(std::shared_ptr<SessionOps> ops);

  /// Passes for the operator, for a caller acting on its own session, and for
  /// a caller whose assistant or delegation tree holds the target; otherwise
  /// NotFound (a session not cached) or Forbidden with the fixed texts.
  Result<void, SessionControlError> authorize_caller_for_target(
      const std::optional<engine::sessions::CallerIdentity>& caller, const core::Uuid& target) const;

  /// Authorises the caller, then disconnects the session (its process
  /// stopped, its prompts cancelled, its status stopped); a failure keeps
  /// the disconnect's kind and text.
  Result<void, SessionControlError> stop_session(
      const core::Uuid& work_item_id, const std::optional<engine::sessions::CallerIdentity>& caller);

  /// Authorises the caller, then sends the text through the host's session
  /// operations with the caller's sender record (none for the operator). A
  /// busy session is 409 `session_busy` and nothing is queued; another
  /// "InvalidState {" refusal is Conflict, the rest Internal.
  Result<void, SessionControlError> send_message(
      const core::Uuid& work_item_id, std::string text, std::optional<std::string> collaboration_mode,
      const std::optional<engine::sessions::CallerIdentity>& caller);

  /// Authorises the caller, then steers the running turn; a session not
  /// running or waiting, and a harness that cannot steer, are Conflict with
  /// texts that tell the agent what to do instead.
  Result<void, SessionControlError> steer_session(
      const core::Uuid& work_item_id, std::string text,
      const std::optional<engine::sessions::CallerIdentity>& caller);

  /// Authorises the caller, then interrupts the running turn; the
  /// interrupt's error is mapped by kind with its display text.
  Result<void, SessionControlError> interrupt_session(
      const core::Uuid& work_item_id, const std::optional<engine::sessions::CallerIdentity>& caller);

  /// One page of the session log read backwards from `before_offset`:
  /// NotFound "work item: {}", Conflict "session not started" without a log,
  /// Internal "jsonl read: {}".
  Result<SessionEventsPage, SessionControlError> get_session_events(
      const core::Uuid& work_item_id, const SessionEventsQuery& query,
      const std::optional<engine::sessions::CallerIdentity>& caller) const;

  /// Creates the work item and starts its session through the published
  /// session operations; a failed start removes the new work item again.
  Result<core::Uuid, SessionControlError> create_session(CreateSessionRequest request);

  /// Creates a delegated child session on this host for a parent here or on
  /// another host, idempotently on the request's client operation id, which
  /// becomes the child's id (delegated_child_create.cpp). Blocking.
  Result<core::Uuid, DelegatedCreateError> create_delegated_child(DelegatedChildCreateRequest request);

  /// The regular, live, agent-backed session on whose behalf the operator
  /// acts (an assistant's session only with `assistant_coordinator`, which
  /// refuses it with 403 `assistant_coordinator_requires_mcp`).
  Result<engine::sessions::CallerIdentity, SessionControlError> resolve_on_behalf_of_owner(
      const core::Uuid& work_item_id, bool assistant_coordinator) const;

  /// Renames the session: "name cannot be empty" after trimming; the name is
  /// stored untrimmed as the user's, cached and published. Internal
  /// "rename: {}" when the record cannot be loaded or saved.
  Result<void, SessionControlError> rename_session(
      const core::Uuid& work_item_id, const std::string& name,
      const std::optional<engine::sessions::CallerIdentity>& caller);

  /// The four setting changes of a session, each for a regular-session
  /// caller authorised for the target, through the session service.
  Result<void, SessionControlError> set_session_model(
      const core::Uuid& work_item_id, std::optional<std::string> model,
      const std::optional<engine::sessions::CallerIdentity>& caller);
  Result<void, SessionControlError> set_session_permission_mode(
      const core::Uuid& work_item_id, const std::string& mode,
      const std::optional<engine::sessions::CallerIdentity>& caller);
  Result<void, SessionControlError> set_session_collaboration_mode(
      const core::Uuid& work_item_id, const std::string& mode,
      const std::optional<engine::sessions::CallerIdentity>& caller);
  Result<void, SessionControlError> set_session_reasoning_effort(
      const core::Uuid& work_item_id, const std::string& effort,
      const std::optional<engine::sessions::CallerIdentity>& caller);

  /// Resolves a pending permission with `action`. A session caller may not
  /// answer a user-only prompt or a prompt of a session opened for the user,
  /// must be authorised for its session, and as its delegation parent may
  /// not allow always. NotFound "No pending permission with request_id: {}".
  Result<void, SessionControlError> approve_permission(
      engine::prompts::PermissionState& permissions, const std::string& permission_id,
      engine::prompts::PermissionAction action,
      const std::optional<engine::sessions::CallerIdentity>& caller);

  /// Answers a pending question; `as_parent` requires a session caller that
  /// is the delegation parent of the question's session (403
  /// `delegation_approval_required` otherwise).
  Result<void, SessionControlError> answer_question(
      engine::prompts::QuestionState& questions, const std::string& question_id, std::string answer,
      const std::optional<engine::sessions::CallerIdentity>& caller, bool as_parent);

  /// The prompts waiting on this host (of one session when filtered) that
  /// the caller may see, oldest first.
  Result<std::vector<PendingAction>, SessionControlError> get_pending_actions(
      const std::optional<core::Uuid>& filter, const std::optional<engine::sessions::CallerIdentity>& caller,
      std::vector<PendingAction> pending) const;

 private:
  std::shared_ptr<SessionOps> published_session_ops() const;

  std::shared_ptr<AppContext> ctx_;
  Registries registries_;
  StopSession stop_session_;
  mutable std::mutex session_ops_mutex_;
  std::shared_ptr<SessionOps> session_ops_;
};

}  // namespace tavrin::engine::sessions
