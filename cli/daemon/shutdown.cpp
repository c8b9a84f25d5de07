#include "cli/daemon/shutdown.hpp"

#include <poll.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/daemon/daemon_sinks.hpp"
#include "core/io_error.hpp"
#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/debug/debug_stream_sink.hpp"
#include "engine/lsp/ide_event_publisher.hpp"
#include "engine/lsp/lsp_service.hpp"
#include "engine/sessions/interrupted_session.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/tasks/task_runner.hpp"
#include "engine/terminal/terminal_manager.hpp"

#include "adapters/managed_process.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon::shutdown";
constexpr std::chrono::seconds kDrainLimit{2};

// Registry entries of the session lifecycle; a removed entry's exit is expected.
class EngineProcessTable final : public AgentProcessTable {
 public:
  explicit EngineProcessTable(std::shared_ptr<engine::sessions::ProcessManager> manager)
      : manager_(std::move(manager)) {}

  std::vector<core::Uuid> ids() override {
    return manager_->with_registry([](engine::sessions::ProcessRegistry& registry) {
      std::vector<core::Uuid> ids;
      for (const auto& [id, entry] : registry.processes) ids.push_back(id);
      return ids;
    });
  }

  std::optional<TakenProcess> take(const core::Uuid& id) override {
    auto entry = manager_->with_registry(
        [&](engine::sessions::ProcessRegistry& registry) -> std::optional<engine::sessions::ManagedProcess> {
          auto it = registry.processes.find(id);
          if (it == registry.processes.end()) return std::nullopt;
          auto taken = it->second;
          registry.retire(id, taken.generation);
          taken.retired = true;
          return taken;
        });
    if (!entry) return std::nullopt;
    auto process = entry->state ? entry->state->process : nullptr;
    TakenProcess taken;
    taken.pid = entry->pid;
    taken.signal = [process, pid = entry->pid](int signal) -> Result<void, std::string> {
      if (process) {
        auto sent = process->child().signal_group(signal);
        if (!sent) return unexpected(sent.error().message);
        return {};
      }
      if (::kill(-pid, signal) != 0) return unexpected(core::os_error_text(errno));
      return {};
    };
    taken.wait_exit = [process, pid = entry->pid](std::chrono::milliseconds limit) {
      if (process) {
        // The pidfd turns readable once the process has exited, whoever reaps it.
        pollfd fd{process->child().pidfd(), POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(limit.count())) > 0;
      }
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (::kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return true;
    };
    return taken;
  }

 private:
  std::shared_ptr<engine::sessions::ProcessManager> manager_;
};

void stop_agent_work_item(engine::AppContext& ctx, const core::Uuid& id) {
  auto guard = ctx.work_items->lock_item(id);
  auto item = ctx.work_items->load(id);
  if (!item) return;
  item->status = core::WorkItemStatus::Stopped;
  if (auto path = item->session_path()) {
    auto writer =
        engine::sessions::SessionWriter::open(id.to_string(), *path, ctx.sequence_manager, ctx.session_log);
    auto resolved = writer ? engine::sessions::resolve_interrupted_session(*writer)
                           : Result<std::size_t, std::string>(unexpected(writer.error().display()));
    if (!resolved) {
      log::warn(kTarget, "Failed to resolve interrupted session: {} work_item_id={}", resolved.error(),
                id.to_string());
    } else if (*resolved > 0) {
      log::info(kTarget, "Resolved interrupted session messages work_item_id={} resolved={}", id.to_string(),
                *resolved);
    }
  }
  (void)ctx.work_items->save(*item);
  (void)ctx.set_work_item(std::move(*item));
}

}  // namespace

std::shared_ptr<AgentProcessTable> engine_process_table(engine::AppContext& ctx) {
  return std::make_shared<EngineProcessTable>(ctx.process_manager);
}

void terminate_agent_processes(engine::AppContext& ctx, AgentProcessTable& processes,
                               std::chrono::milliseconds grace) {
  const auto ids = processes.ids();
  if (ids.empty()) {
    log::info(kTarget, "No active agent processes to terminate");
    return;
  }
  log::info(kTarget, "Terminating active agent processes... count={}", ids.size());
  for (const auto& id : ids) {
    auto process = processes.take(id);
    if (!process) continue;
    const auto text = id.to_string();
    log::info(kTarget, "Sending termination signal to agent process work_item_id={} pid={}", text,
              process->pid);
    if (auto sent = process->signal(SIGTERM); !sent)
      log::warn(kTarget, "Failed to send SIGTERM: {} pid={}", sent.error(), process->pid);
    if (process->wait_exit(grace)) {
      log::info(kTarget, "Agent process exited gracefully work_item_id={} pid={}", text, process->pid);
    } else {
      log::warn(kTarget, "Agent process did not exit within 5s, sending SIGKILL work_item_id={} pid={}", text,
                process->pid);
      if (auto sent = process->signal(SIGKILL); !sent)
        log::warn(kTarget, "Failed to send SIGKILL: {} pid={}", sent.error(), process->pid);
    }
    stop_agent_work_item(ctx, id);
  }
}

void remove_runtime_files(const core::StoragePaths& paths) {
  std::error_code ignored;
  std::filesystem::remove(paths.mcp_port_file, ignored);
  std::filesystem::remove(paths.mcp_auth_file, ignored);
  for (const char* name : {"endpoint.sh", "endpoint.cmd", "endpoint.curl"}) {
    std::filesystem::remove(paths.root / "agent-hooks" / name, ignored);
  }
}

void shutdown_daemon(ShutdownInput input) {
  log::info(kTarget, "Stopping scheduler...");
  if (input.cancel_schedule_task) input.cancel_schedule_task();

  // The engine keeps no file or git watchers of its own on a daemon yet.
  log::info(kTarget, "Stopping file and git watchers...");

  log::info(kTarget, "Closing PTY terminals...");
  if (input.terminals) {
    if (auto closed = input.terminals->close_all(); !closed) log::error(kTarget, "{}", closed.error());
  }

  log::info(kTarget, "Cancelling active task runs...");
  if (input.task_runner &&
      input.task_runner->cancel_all() == engine::tasks::TaskRunner::CancelOutcome::TimedOut)
    log::warn(kTarget, "Timed out waiting for task runs to terminate");

  log::info(kTarget, "Draining task stream coalescer...");
  if (input.task_sink && !input.task_sink->drain())
    log::warn(kTarget, "Timed out draining task stream coalescer");

  log::info(kTarget, "Stopping debug sessions and draining debug stream...");
  if (input.debug_stream && !input.debug_stream->drain(kDrainLimit))
    log::warn(kTarget, "Timed out draining debug stream coalescer");

  log::info(kTarget, "Draining IDE event publisher...");
  if (input.ide_events && !input.ide_events->drain(kDrainLimit))
    log::warn(kTarget, "Timed out draining IDE event publisher");

  log::info(kTarget, "Shutting down LSP servers...");
  if (input.lsp) input.lsp->shutdown_all();

  if (input.agents) terminate_agent_processes(*input.ctx, *input.agents);

  log::info(kTarget, "Disconnecting from cloud relay...");
  if (input.relay) {
    auto guard = input.relay->lock->read();
    input.relay->connection.reset_state();
  }

  if (input.relay_loop.cancel) input.relay_loop.cancel();

  remove_runtime_files(input.paths);
  log::info(kTarget, "Graceful shutdown complete");
}

struct ShutdownWatchdog::State {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
};

ShutdownWatchdog::ShutdownWatchdog(std::chrono::milliseconds bound, std::function<void()> on_expiry)
    : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, bound, on_expiry = std::move(on_expiry)] {
    std::unique_lock lock(state->mutex);
    if (state->finished_cv.wait_for(lock, bound, [&] { return state->finished; })) return;
    lock.unlock();
    on_expiry();
  });
}

ShutdownWatchdog::~ShutdownWatchdog() {
  finish();
}

void ShutdownWatchdog::finish() {
  {
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
  }
  state_->finished_cv.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void abandon_shutdown(engine::AppContext& ctx, const core::StoragePaths& paths) {
  log::error(kTarget, "Shutdown did not complete within its bound; killing remaining agents and exiting");
  for (const auto& id : ctx.process_manager->live_work_item_ids()) {
    auto entry = ctx.process_manager->get(id);
    if (!entry) continue;
    if (entry->state && entry->state->process) {
      (void)entry->state->process->child().signal_group(SIGKILL);
    } else if (entry->pid > 0) {
      ::kill(-entry->pid, SIGKILL);
    }
  }
  remove_runtime_files(paths);
  log::flush();
  std::_Exit(1);
}

}  // namespace tavrin::cli::daemon
