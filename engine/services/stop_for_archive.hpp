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
#include "engine/services/session_claim.hpp"
#include "engine/services/session_service_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::services {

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

}  // namespace tavrin::engine::services
