#pragma once

// Ending a session's live agent process on request: the regular disconnect.

#include <chrono>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/services/mcp_spawn.hpp"
#include "engine/services/session_service_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::services {

/// How long a disconnect waits after SIGTERM, and after SIGKILL.
struct DisconnectTimings {
  std::chrono::milliseconds term_wait{5000};
  std::chrono::milliseconds kill_wait{2000};
};

/// Takes the session's start claim (unless the calling operation holds it;
/// busy: "Session is already starting"), stops the live process (SIGTERM to
/// its group, then SIGKILL), marks its exit expected and removes its registry
/// entry, deletes the per-launch MCP file, revokes the session's MCP
/// registrations and ends its computer use. A session without a live process
/// succeeds at once.
Result<void, SessionServiceError> disconnect_session(AppContext& ctx, const McpRegistries& registries,
                                                     const core::Uuid& session_id,
                                                     DisconnectTimings timings = {});

}  // namespace tavrin::engine::services
