#pragma once

// The desktop's managed state: what the window shell hands to commands,
// bridges and tasks that look it up by type.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "engine/sessions/launch/mcp_spawn.hpp"

namespace tavrin::engine {
class AppContext;
}
namespace tavrin::engine::sessions {
class LifecycleSessionOps;
}
namespace tavrin::engine::prompts {
class PermissionState;
class QuestionState;
}  // namespace tavrin::engine::prompts
namespace tavrin::engine::host {
class TelemetryService;
}
namespace tavrin::engine::sessions::launch {
class SessionEventSink;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::desktop {

/// The signed-in user as the relay link reported them.
struct SignedInProfile {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

/// The signed-in profile, read and replaced under its own lock.
class ProfileSlot {
 public:
  std::optional<SignedInProfile> get() const {
    std::shared_lock lock(mutex_);
    return profile_;
  }
  void set(std::optional<SignedInProfile> profile) {
    std::unique_lock lock(mutex_);
    profile_ = std::move(profile);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<SignedInProfile> profile_;
};

/// The desktop application state; registered with the window shell during
/// start-up, before the engine broadcast bridge starts.
struct AppState {
  std::shared_ptr<engine::AppContext> context;
  /// The desktop's session operations; none: the session commands that
  /// start, send, steer or interrupt answer that they are not available.
  std::shared_ptr<engine::sessions::LifecycleSessionOps> session_ops;
  /// Pending permission prompts; none: answers find no prompt.
  std::shared_ptr<engine::prompts::PermissionState> permissions;
  /// Pending questions; none: answers find no question.
  std::shared_ptr<engine::prompts::QuestionState> questions;
  /// Usage events; none: not recorded.
  std::shared_ptr<engine::host::TelemetryService> telemetry;
  std::shared_ptr<ProfileSlot> profile = std::make_shared<ProfileSlot>();
  /// Where session operations tell the windows about a session; null: nobody is told.
  std::shared_ptr<engine::sessions::launch::SessionEventSink> session_events;
  /// The loopback server's registries a stopped session is revoked from;
  /// empty while the server does not run.
  engine::sessions::launch::McpRegistries mcp;
};

/// The signed-in user's state; the client relay link fills it in.
struct AuthState {};

}  // namespace tavrin::desktop
