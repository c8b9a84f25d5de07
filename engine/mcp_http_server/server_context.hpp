#pragma once

// The shared bundle every loopback connection works with: the engine context
// and the services the route families call. Built once by the host program
// (the desktop or the daemon) next to its engine context; the registries in
// it are the ones session launches issue bootstraps from.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async_lock.hpp"
#include "core/runtime.hpp"
#include "engine/mcp_http_server/mcp_ui_notifier.hpp"
#include "engine/mcp_http_server/route_table.hpp"

namespace tavrin::engine::sessions::launch {
class McpCapabilityRegistry;
class McpBootstrapRegistry;
class McpReadyRegistry;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::engine {
class AppContext;
namespace sessions {
class SessionControlOps;
}  // namespace sessions
namespace prompts {
class PermissionState;
class QuestionState;
}  // namespace prompts
namespace projects {
class ProjectOperations;
}  // namespace projects
namespace worktrees {
class WorktreeOperations;
class WorktreeCreateIntents;
}  // namespace worktrees
namespace delegation {
class DelegationService;
}  // namespace delegation

namespace terminal {
class TerminalOps;
class TerminalAgentStatusStore;
}  // namespace terminal
namespace mobile_emulator {
class EmulatorService;
}
namespace debug {
class DebugService;
}
namespace tasks {
class LaunchConfigReader;
}
namespace host {
class TelemetryService;
}
}  // namespace tavrin::engine

namespace tavrin::engine::prompts {
class PendingPromptCounter;
}  // namespace tavrin::engine::prompts

namespace tavrin::engine::mcp_http_server {

/// What the host program hands to the server beside the engine context.
/// Every handle may be empty: the routes that need it then answer with an
/// error that says so.
struct ServerHost {
  /// The process runtime (blocking pool and io_context); must outlive the server.
  core::Runtime* runtime = nullptr;
  /// The terminal agent-status store that hook events go to.
  std::shared_ptr<terminal::TerminalAgentStatusStore> terminal_status;
  /// The emulator and simulator service.
  std::shared_ptr<mobile_emulator::EmulatorService> emulator;
  /// The desktop's debug service; the daemon has none.
  std::shared_ptr<debug::DebugService> debug;
  /// True on a host without a desktop window (the daemon).
  bool without_window = false;
  /// The reader of workspace launch configurations.
  std::shared_ptr<tasks::LaunchConfigReader> launch_configs;
  /// Project registry operations (create, update, delete).
  std::shared_ptr<engine::projects::ProjectOperations> projects;
  /// Worktree creation and removal.
  std::shared_ptr<engine::worktrees::WorktreeOperations> worktrees;
  /// The usage-event client once it has been started; events of the routes
  /// are skipped while it is null.
  std::shared_ptr<engine::host::TelemetryService> usage_events;
  /// Cross-host inventory and queries over the relay.
  std::shared_ptr<engine::delegation::DelegationService> delegation;
  /// The host's tray and notifications; none on a host without a window.
  std::shared_ptr<McpUiNotifier> ui_notifier;
  /// The route families of other parts of the engine, by their row; a row
  /// without a handler answers 501 `not_available`.
  std::map<RouteFamily, FamilyHandler> families;
};

/// The shared bundle of one engine's loopback server.
struct ServerContext {
  std::shared_ptr<AppContext> app;
  core::Runtime* runtime = nullptr;

  std::shared_ptr<engine::sessions::launch::McpCapabilityRegistry> capabilities;
  std::shared_ptr<engine::sessions::launch::McpBootstrapRegistry> bootstraps;
  std::shared_ptr<engine::sessions::launch::McpReadyRegistry> ready;
  std::shared_ptr<engine::sessions::SessionControlOps> session_control;
  std::shared_ptr<engine::prompts::PendingPromptCounter> pending_prompts;
  std::shared_ptr<engine::prompts::PermissionState> permissions;
  std::shared_ptr<engine::prompts::QuestionState> questions;
  std::shared_ptr<engine::worktrees::WorktreeCreateIntents> worktree_create_intents;
  /// Engine-wide: held by worktree removal and work item creation.
  std::shared_ptr<core::AsyncMutex> worktree_lifecycle_lock;

  /// The host's terminal operations, published once the host has them; the
  /// lock is held only to copy the handle.
  std::shared_ptr<core::AsyncMutex> terminal_ops_lock;
  std::shared_ptr<terminal::TerminalOps> terminal_ops;

  ServerHost host;

  /// The operator token of `mcp-auth`.
  const std::string& operator_token() const;
  /// The credential of the agent-hook route.
  const std::string& agent_hook_credential() const;
  /// This host's id (relay host id); empty when it has none.
  std::string host_id() const;

  /// Publishes (or with null withdraws) the host's terminal operations.
  void publish_terminal_ops(std::shared_ptr<terminal::TerminalOps> ops);
  /// A copy of the published terminal operations handle, or null.
  std::shared_ptr<terminal::TerminalOps> published_terminal_ops() const;
};

/// Builds the bundle with fresh registries, prompt state and session-control
/// operations over `app`.
std::shared_ptr<ServerContext> make_server_context(std::shared_ptr<AppContext> app, ServerHost host);

}  // namespace tavrin::engine::mcp_http_server
