#pragma once

// The daemon's objects behind the engine's host interfaces and the developer
// services built over them, in the order the start-up builds them: the
// session side, the loopback server, the language-server, task and debug
// services, and the terminals with the host operations. The start-up keeps
// them all until the ordered shutdown.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/storage_paths.hpp"

namespace tavrin::engine {
class AppContext;
namespace mcp_http_server {
class McpHttpServer;
struct ServerContext;
}  // namespace mcp_http_server
namespace lsp {
class IdeEventPublisher;
class LspService;
}  // namespace lsp
namespace tasks {
class TaskRunner;
}
namespace debug {
class DebugStreamSink;
}
namespace terminal {
class TerminalManager;
}
namespace managed_tools {
class ManagedInstall;
}  // namespace managed_tools
namespace schedules {
class ScheduleService;
}  // namespace schedules
namespace git {
class FetchGate;
}  // namespace git
namespace host_ops {
class EngineHostOps;
}  // namespace host_ops
namespace host {
class TelemetryService;
}  // namespace host

}  // namespace tavrin::engine

namespace tavrin::cli::daemon {

class CliLspSink;
class CliSessionOps;
class CliTaskSink;
class CliUserTokenProvider;
class CliSessionEventSink;

struct HostServices {
  /// A copy of the context's storage paths, kept until the shutdown.
  core::StoragePaths paths;
  std::shared_ptr<CliSessionEventSink> session_events;
  std::shared_ptr<CliSessionOps> session_ops;
  std::shared_ptr<engine::schedules::ScheduleService> schedules;

  std::shared_ptr<engine::mcp_http_server::ServerContext> server;
  /// Null when the loopback server did not start.
  std::shared_ptr<engine::mcp_http_server::McpHttpServer> loopback;
  /// The loopback server's port; none when it did not start.
  std::optional<std::uint16_t> mcp_port;

  std::shared_ptr<engine::lsp::IdeEventPublisher> ide_events;
  std::shared_ptr<CliLspSink> lsp_sink;
  std::shared_ptr<engine::lsp::LspService> lsp;
  std::shared_ptr<CliTaskSink> task_sink;
  std::shared_ptr<engine::tasks::TaskRunner> task_runner;
  std::shared_ptr<engine::debug::DebugStreamSink> debug_stream;
  /// The debug adapters' managed install under `cache/debug`; null when the
  /// language-server folder has no grandparent.
  std::shared_ptr<engine::managed_tools::ManagedInstall> debug_adapters;

  std::shared_ptr<engine::terminal::TerminalManager> terminals;
  std::shared_ptr<engine::host_ops::EngineHostOps> host_ops;
  std::shared_ptr<CliUserTokenProvider> token_provider;
};

/// The session side: the session event sink, `CliSessionOps`, the schedule service
/// (reloaded from the schedules file), the worktree trash sweep, and the
/// loopback server's state with the engine's worktree operations and the
/// started usage-event client (none: the routes capture no events).
HostServices build_session_side(const std::shared_ptr<engine::AppContext>& ctx, core::Runtime& runtime,
                                std::shared_ptr<engine::host::TelemetryService> usage_events = nullptr);

/// Starts the loopback server on an ephemeral port of 127.0.0.1 and
/// publishes `mcp-auth` and `mcp-port`; logs "MCP HTTP server started" or
/// "Failed to start MCP HTTP server: ...". Never fails the start-up.
void start_loopback_server(HostServices& services);

/// The language-server service (its Java tools under `cache/lsp`), the task
/// runner and the debug side (its adapters under `cache/debug`), built as
/// shells for the shutdown and each logged as not available in this build.
/// Nothing is downloaded.
void build_developer_services(HostServices& services);

/// The debug adapters' folder: two levels above the language-server folder
/// (`cache/lsp` up to the data root), then `cache/debug`; none when the
/// folder has fewer than two parents.
std::optional<std::filesystem::path> debug_install_root(const std::filesystem::path& lsp_folder);

/// Opens the terminal persistence for "cli:{machine_id}" (the
/// opener's error ends the start-up), starts the terminal manager, and builds
/// the engine's host operations over the context's fetch gate and the user
/// token provider.
Result<void, std::string> build_terminals_and_host_ops(HostServices& services, const std::string& machine_id,
                                                       core::Runtime& runtime,
                                                       std::shared_ptr<engine::git::FetchGate> fetch_gate);

}  // namespace tavrin::cli::daemon
