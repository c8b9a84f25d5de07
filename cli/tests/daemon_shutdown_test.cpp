// The daemon's agent process termination with real child processes, the
// runtime-file removal and the overall bound of the shutdown.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <map>

#include "cli/daemon/shutdown.hpp"
#include "cli/tests/support/daemon_context.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::cli::daemon {
namespace {

using namespace std::chrono_literals;
using core::WorkItemStatus;

// Real children standing in for agent processes, in the order given.
class ChildTable : public AgentProcessTable {
 public:
  void add(const core::Uuid& id, core::Child child) {
    order_.push_back(id);
    children_.emplace(id, std::make_shared<core::Child>(std::move(child)));
  }
  std::vector<core::Uuid> ids() override { return order_; }
  std::optional<TakenProcess> take(const core::Uuid& id) override {
    auto it = children_.find(id);
    if (it == children_.end()) return std::nullopt;
    auto child = it->second;
    children_.erase(it);
    taken_.push_back(child);
    return TakenProcess{child->pid(),
                        [child](int signal) -> Result<void, std::string> {
                          auto sent = child->signal_group(signal);
                          if (!sent) return unexpected(sent.error().message);
                          return {};
                        },
                        [child](std::chrono::milliseconds limit) {
                          pollfd fd{child->pidfd(), POLLIN, 0};
                          return ::poll(&fd, 1, static_cast<int>(limit.count())) > 0;
                        }};
  }
  std::vector<std::shared_ptr<core::Child>> taken_;

 private:
  std::vector<core::Uuid> order_;
  std::map<core::Uuid, std::shared_ptr<core::Child>> children_;
};

// Starts `script` and waits until it has printed its first line, so that
// what it sets up before (a trap) is in place when it is signalled.
core::Child start(std::string script) {
  core::SpawnOptions options("/bin/sh", {"-c", std::move(script)});
  options.stdin_mode = core::Stdio::Null;
  options.stdout_mode = core::Stdio::Pipe;
  auto child = core::spawn(options);
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  auto out = child->take_stdout();
  char byte = 0;
  (void)out.read_some(std::span<char>(&byte, 1));
  return std::move(*child);
}

TEST(AgentTermination, GracefulAndStubbornProcessesEndAndTheirItemsStop) {
  testing::DaemonContext daemon;
  auto graceful = daemon.store(WorkItemStatus::Running, daemon.open_log("graceful"));
  auto stubborn = daemon.store(WorkItemStatus::Waiting);
  ChildTable table;
  table.add(graceful.id, start("echo up; exec sleep 30"));
  // Its whole group ignores SIGTERM: only SIGKILL ends it.
  table.add(stubborn.id, start("trap '' TERM; echo up; while :; do sleep 0.05; done"));

  testing::VerboseLog verbose;
  log::ScopedCapture capture;
  const auto started = std::chrono::steady_clock::now();
  terminate_agent_processes(*daemon.ctx, table, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  EXPECT_TRUE(capture.contains(log::Level::Info, "Terminating active agent processes... count=2"));
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "Agent process exited gracefully work_item_id=" + graceful.id.to_string()));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Agent process did not exit within 5s, sending SIGKILL "
                               "work_item_id=" +
                                   stubborn.id.to_string()));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Resolved interrupted session messages work_item_id=" +
                                                     graceful.id.to_string() + " resolved=2"));
  for (const auto& child : table.taken_) {
    auto status = child->wait_for(2s);
    ASSERT_TRUE(status && *status);
  }
  for (const auto& id : {graceful.id, stubborn.id}) {
    auto stored = daemon.ctx->work_items->load(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, WorkItemStatus::Stopped);
    EXPECT_EQ(daemon.ctx->get_work_item(id)->status, WorkItemStatus::Stopped);
  }
}

TEST(AgentTermination, NothingToDoIsOneLine) {
  testing::DaemonContext daemon;
  ChildTable table;
  testing::VerboseLog verbose;
  log::ScopedCapture capture;
  terminate_agent_processes(*daemon.ctx, table, 300ms);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "No active agent processes to terminate");
  EXPECT_EQ(lines[0].target, "tavrin::daemon::shutdown");
}

TEST(AgentTermination, GoneProcessAndMissingItemAreHandledQuietly) {
  testing::DaemonContext daemon;
  auto gone = daemon.store(WorkItemStatus::Running);
  const auto missing = core::Uuid::new_v4();  // no file for it
  ChildTable table;
  auto reaped = start("echo up");
  ASSERT_TRUE(reaped.wait());
  table.add(gone.id, std::move(reaped));
  table.add(missing, start("echo up; exec sleep 30"));

  testing::VerboseLog verbose;
  log::ScopedCapture capture;
  terminate_agent_processes(*daemon.ctx, table, 300ms);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Failed to send SIGTERM: "));
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "Agent process exited gracefully work_item_id=" + gone.id.to_string()));
  EXPECT_EQ(daemon.ctx->work_items->load(gone.id)->status, WorkItemStatus::Stopped);
  EXPECT_FALSE(daemon.ctx->work_items->load(missing));
  for (const auto& line : capture.lines()) {
    if (line.message.find("Resolved") != std::string::npos ||
        line.message.find("Failed to resolve") != std::string::npos)
      ADD_FAILURE() << line.message;
  }
}

TEST(AgentTermination, EngineTableTakesRegisteredProcessesOnce) {
  testing::DaemonContext daemon;
  const auto id = core::Uuid::new_v4();
  daemon.ctx->process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
    registry.insert(id, engine::sessions::ManagedProcess{::getpid() + 100000, 0, nullptr, false});
  });
  auto table = engine_process_table(*daemon.ctx);
  EXPECT_EQ(table->ids(), std::vector<core::Uuid>{id});
  auto taken = table->take(id);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(table->take(id));
  EXPECT_TRUE(table->ids().empty());
  // A pid that does not exist has exited already.
  EXPECT_TRUE(taken->wait_exit(50ms));
  EXPECT_FALSE(taken->signal(SIGTERM));
}

TEST(RuntimeFiles, RemovedAndMissingOnesPassedOver) {
  testing::TempDir root;
  auto paths = core::StoragePaths::create(root.path());
  root.write("mcp-port", "1234");
  root.write("agent-hooks/endpoint.sh", "x");
  root.write("agent-hooks/last-status.json", "[]");
  remove_runtime_files(paths);
  for (const char* name : {"mcp-port", "mcp-auth", "agent-hooks/endpoint.sh"})
    EXPECT_FALSE(std::filesystem::exists(root.path() / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(root.path() / "agent-hooks" / "last-status.json"));
}

TEST(ShutdownWatchdog, StandsDownWhenFinishedInTime) {
  std::atomic<bool> expired = false;
  {
    ShutdownWatchdog watchdog(2s, [&] { expired = true; });
    watchdog.finish();
  }
  EXPECT_FALSE(expired);
}

TEST(ShutdownWatchdog, ActsWhenTheBoundPasses) {
  std::atomic<bool> expired = false;
  {
    ShutdownWatchdog watchdog(50ms, [&] { expired = true; });
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(expired);
}

}  // namespace
}  // namespace tavrin::cli::daemon
