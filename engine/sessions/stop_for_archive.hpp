#pragma once

// Stopping a session's live agent process before the session is archived or
// deleted, or before a delegated retry replaces it: first the regular
// disconnect, then, if a process is still registered, a direct kill with its
// exit marked as expected so the output reader never reports it as a crash.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions {

struct ProcessRegistry;

/// The reason byte of stops made by the archive cascade.
inline constexpr std::uint8_t kArchiveExitReason = 1;

/// The caller's regular disconnect of a session; none: the caller has no
/// host interface and the graceful step is skipped.
using SessionDisconnect = std::function<Result<void, SessionServiceError>(const core::Uuid& session_id)>;

/// Marks the exit of the session's current process as expected with
/// `reason`; the first mark of a process stays. The caller holds the
/// registry's lock (this runs inside `ProcessManager::with_registry`).
void mark_expected_exit(ProcessRegistry& registry, const core::Uuid& session_id, std::uint8_t reason);

/// Stops the claimed session's live process, if any: the disconnect first,
/// then a marked direct kill of a process that survived it. Never fails;
/// runs with the claim named as held, so the disconnect reuses it.
void stop_live_process_for_archive(const SessionStartClaim& claim, const SessionDisconnect& disconnect,
                                   AppContext& ctx, std::uint8_t reason);

/// Why archiving failed: an IPC error kind, code and message.
struct ArchiveError {
  std::string kind;
  std::string code;
  std::string message;
  std::string_view display() const { return message; }
};

/// The work-item archive cascade of a work item (its sub-agents, then itself).
using ArchiveCascade = std::function<Result<void, core::CoreError>(const core::Uuid& work_item_id)>;

/// The archive command: parses the id ("Invalid UUID format" on
/// `work_item_id`), claims the session ("Session is already starting;
/// archive it once it settles" when busy), stops its own process, runs the
/// cascade and releases the claim whatever happened.
Result<void, ArchiveError> archive_work_item(AppContext& ctx, std::string_view work_item_id,
                                             const SessionDisconnect& disconnect,
                                             const ArchiveCascade& cascade);

/// What a delegated retry recorded about its prior attempt when it was planned.
struct RetryPlan {
  bool stop_prior = false;
  core::Uuid prior_id;
  /// The prior attempt's process generation then; none when it had no process.
  std::optional<std::uint64_t> generation;
  /// The prior attempt's last activity then.
  std::optional<core::SystemTime> activity_at;
};

/// The liveness of a delegated child's process.
struct ChildLiveness {
  bool alive = false;
  /// Work in flight on the process.
  bool busy = false;
  std::optional<core::SystemTime> last_activity;
};

/// The parts of a retry stop that belong to the delegation and session
/// control subsystems.
struct RetryStopServices {
  /// Whether the reconciliation view classifies the prior attempt as stalled.
  std::function<Result<bool, std::string>(const core::WorkItemFull& prior)> is_stalled;
  /// The session-control stop (no caller identity); its error message.
  std::function<Result<void, std::string>(const core::Uuid& prior_id)> stop_session;
  /// The liveness probe; by default: a registered entry that is not retired
  /// and whose process has not exited, never busy, activity unknown.
  std::function<ChildLiveness(AppContext& ctx, const core::Uuid& prior_id)> liveness;
};

/// The stop step of a delegated retry that asked for it: only a stalled,
/// idle prior attempt whose process is the planned one and has done nothing
/// since the plan is stopped. Errors: "retry prior {} disappeared from
/// storage while its process remained live", "reload retry prior {} before
/// stop: {}", "retry prior {} process generation changed before stop", the
/// classification's and the stop's texts.
Result<void, std::string> stop_prior_attempt_for_retry(AppContext& ctx, const SessionStartClaim& claim,
                                                       const RetryPlan& plan,
                                                       const RetryStopServices& services);

}  // namespace tavrin::engine::sessions
