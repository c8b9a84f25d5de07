#pragma once

// The daemon's ordered shutdown, run once after the stop signal: the
// scheduler, the watchers, the terminals, the task runs and streams, the
// debug sessions, the IDE events, the language servers, every live agent
// process (SIGTERM to its process group, SIGKILL after 5 s, its work item
// stopped with its session log repaired), the relay, and the runtime files
// through which clients find this engine. Every failure inside is logged and
// the next step runs.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "core/storage_paths.hpp"
#include "core/uuid.hpp"
#include "engine/cloud/host_relay_loop.hpp"

namespace tavrin::engine {
class AppContext;
namespace cloud {
struct SharedRelayConnection;
}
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
}  // namespace tavrin::engine

namespace tavrin::cli::daemon {

class CliTaskSink;

/// One live agent process taken out of the engine's registry.
struct TakenProcess {
  pid_t pid = 0;
  /// Sends a signal to the process's group; the system's error text on failure.
  std::function<Result<void, std::string>(int signal)> signal;
  /// Waits at most the given time for the process to have exited; true when it has.
  std::function<bool(std::chrono::milliseconds)> wait_exit;
};

/// What the termination needs of the engine's live agent processes.
class AgentProcessTable {
 public:
  virtual ~AgentProcessTable() = default;
  /// The work-item ids of every registered process, in the registry's order.
  virtual std::vector<core::Uuid> ids() = 0;
  /// Removes the work item's process from the registry (its exit is then no
  /// surprise to anyone); none when it is no longer registered.
  virtual std::optional<TakenProcess> take(const core::Uuid& work_item_id) = 0;
};

/// The table over the engine context's process manager.
std::shared_ptr<AgentProcessTable> engine_process_table(engine::AppContext& ctx);

/// How long an agent gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds kAgentExitGrace{5};

/// Ends every live agent process one after another and leaves each work item
/// stopped with its session log's open rows resolved.
void terminate_agent_processes(engine::AppContext& ctx, AgentProcessTable& processes,
                               std::chrono::milliseconds grace = kAgentExitGrace);

/// Removes `mcp-port`, `mcp-auth` and the agent-hook endpoint files; missing
/// or unremovable files are passed over silently.
void remove_runtime_files(const core::StoragePaths& paths);

struct ShutdownInput {
  std::shared_ptr<engine::AppContext> ctx;
  std::shared_ptr<engine::cloud::SharedRelayConnection> relay;
  core::StoragePaths paths;
  std::function<void()> cancel_schedule_task;
  engine::cloud::HostRelayLoopHandle relay_loop;
  std::shared_ptr<engine::tasks::TaskRunner> task_runner;
  std::shared_ptr<CliTaskSink> task_sink;
  std::shared_ptr<engine::debug::DebugStreamSink> debug_stream;
  std::shared_ptr<engine::lsp::IdeEventPublisher> ide_events;
  std::shared_ptr<engine::lsp::LspService> lsp;
  std::shared_ptr<engine::terminal::TerminalManager> terminals;
  std::shared_ptr<AgentProcessTable> agents;
};

/// Runs the ordered shutdown; returns after "Graceful shutdown complete".
void shutdown_daemon(ShutdownInput input);

/// Bounds the ordered shutdown as a whole: unless `finish` is called within
/// `bound`, `on_expiry` runs on the watchdog's own thread.
class ShutdownWatchdog {
 public:
  ShutdownWatchdog(std::chrono::milliseconds bound, std::function<void()> on_expiry);
  ShutdownWatchdog(const ShutdownWatchdog&) = delete;
  ShutdownWatchdog& operator=(const ShutdownWatchdog&) = delete;
  /// Calls `finish`.
  ~ShutdownWatchdog();
  /// The shutdown is complete: the watchdog stands down and its thread ends.
  void finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

/// What the watchdog does when the bound passes: SIGKILL to every agent
/// process group still registered, the runtime files removed, the log
/// flushed, and the process ended with status 1.
[[noreturn]] void abandon_shutdown(engine::AppContext& ctx, const core::StoragePaths& paths);

}  // namespace tavrin::cli::daemon
