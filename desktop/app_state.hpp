#pragma once

// The desktop's managed state: what the window shell hands to commands,
// bridges and tasks that look it up by type.

#include <memory>

#include "engine/sessions/launch/mcp_spawn.hpp"

namespace tavrin::engine {
class AppContext;
}
namespace tavrin::engine::sessions::launch {
class SessionEventSink;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::desktop {

/// The desktop application state; registered with the window shell during
/// start-up, before the engine broadcast bridge starts.
struct AppState {
  std::shared_ptr<engine::AppContext> context;
  /// Where session operations tell the windows about a session; null: nobody is told.
  std::shared_ptr<engine::sessions::launch::SessionEventSink> session_events;
  /// The loopback server's registries a stopped session is revoked from;
  /// empty while the server does not run.
  engine::sessions::launch::McpRegistries mcp;
};

/// The signed-in user's state; the client relay link fills it in.
struct AuthState {};

}  // namespace tavrin::desktop
