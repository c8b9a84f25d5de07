#pragma once

// Detaching a session from its agent process for good: the process is
// stopped (after asking the agent to close its session where the adapter
// supports that), the prompts still waiting for the user are cancelled, the
// session's MCP sidecar loses what it was given, its computer use ends, its
// delegated descendants are stopped, and the work item is marked stopped with
// what the interrupted run left open in the log closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/sessions/launch/mcp_spawn.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/sessions/session_service_error.hpp"
#include "engine/work_items/work_item_cache.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions::launch {
class SessionEventSink;
}  // namespace tavrin::engine::sessions::launch
namespace tavrin::engine::sessions::reader {
class StdoutReader;
}  // namespace tavrin::engine::sessions::reader

namespace tavrin::engine::sessions {

/// How long a disconnect waits: for the agent's answer to a close request,
/// after SIGTERM, and after SIGKILL (then the reader is given up).
struct DisconnectTimings {
  std::chrono::milliseconds term_wait{5000};
  std::chrono::milliseconds kill_wait{2000};
  std::chrono::milliseconds close_answer_wait{500};
};

/// What a disconnect uses besides the engine context; every member may be empty.
struct DisconnectHooks {
  /// Told that tray attention may have changed.
  std::shared_ptr<engine::sessions::launch::SessionEventSink> sink;
  /// The output reader of the session's live process (its close waiters and its end).
  std::function<std::shared_ptr<engine::sessions::reader::StdoutReader>(const core::Uuid&)> reader_of;
  /// None: the prompts are closed in the session log (`cancel_pending_prompts_in_log`).
  CancelPendingPrompts cancel_pending;
};

/// Waits up to `limit` for the session's output reader to finish (without a
/// reader, for the process to exit); false when it did not.
bool wait_for_reader_end(const std::shared_ptr<engine::sessions::reader::StdoutReader>& reader,
                         adapters::ManagedProcess& process, std::chrono::milliseconds limit);

/// The order in which a cascade stops descendants: deeper first, then by id
/// (byte-wise, which is also the order of their texts).
bool cascade_order_is_less(const core::Uuid& a, std::uint64_t depth_a, const core::Uuid& b,
                           std::uint64_t depth_b);

/// The session's delegated descendants, each once, deepest first
/// (`cascade_order_is_less`): cached work items that are not `automated`,
/// linked under their metadata's `parent_work_item_id`, leaving out those
/// whose `delegation_user_facing` is the boolean true (and so everything
/// below them). An edge back to a visited id (a cycle) is logged and skipped.
/// The caller holds the cache's read lock.
std::vector<core::Uuid> delegation_cascade_order(const engine::work_items::WorkItemCache& cache,
                                                 const core::Uuid& root);

/// Disconnects the session: under its start claim (unless the calling
/// operation holds it; busy: "Session is already starting"), stops its
/// active delegated descendants first (their failures are logged), then its
/// own process. A session without a live process still gets its prompts
/// cancelled, its status stopped and its log repaired. Fails with the
/// converted error when the work item cannot be loaded after the stop.
Result<void, SessionServiceError> disconnect_session(
    AppContext& ctx, const engine::sessions::launch::McpRegistries& registries, const core::Uuid& session_id,
    DisconnectTimings timings = {}, const DisconnectHooks& hooks = {});

/// The core of a disconnect for one session (no cascade).
Result<void, SessionServiceError> disconnect_live_process(
    AppContext& ctx, const engine::sessions::launch::McpRegistries& registries, const core::Uuid& session_id,
    DisconnectTimings timings = {}, const DisconnectHooks& hooks = {});

}  // namespace tavrin::engine::sessions
