// End-to-end tests of the engine daemon: the real `tavrin-cli run` on a
// temporary data root, stopped by real signals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/process_run.hpp"
#include "tests/support/daemon_harness.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::DaemonProcess;
using testing::TempDir;
using namespace std::chrono_literals;

const std::string kProject = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string kRunning = "11111111-2222-4333-8444-555555555501";
const std::string kPaused = "11111111-2222-4333-8444-555555555502";
const std::string kCompleted = "11111111-2222-4333-8444-555555555503";

struct DaemonProgram : ::testing::Test {
  TempDir dir;
  std::filesystem::path root = dir.path() / "root";
  std::filesystem::path home = dir.path() / "home";

  void SetUp() override {
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(home);
  }

  std::unique_ptr<DaemonProcess> start(std::vector<std::string> extra = {}, DaemonProcess::Env env = {}) {
    auto daemon = std::make_unique<DaemonProcess>(root, home, std::move(extra), std::move(env));
    EXPECT_TRUE(daemon->started()) << daemon->spawn_error();
    return daemon;
  }

  std::unique_ptr<DaemonProcess> start_ready(std::vector<std::string> extra = {},
                                             DaemonProcess::Env env = {}) {
    auto daemon = start(std::move(extra), std::move(env));
    EXPECT_TRUE(daemon->wait_for("Daemon ready — press Ctrl+C to shut down")) << daemon->output();
    return daemon;
  }

  std::string read(const std::filesystem::path& path) const { return testing::read_file(path); }

  void write(const std::filesystem::path& path, const std::string& text) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A stored interactive work item in the YAML form the engine writes.
  std::filesystem::path write_item(const std::string& id, const std::string& status,
                                   const std::optional<std::filesystem::path>& log = std::nullopt,
                                   const std::string& harness_state = "{}") {
    std::string text = "schema_version: 2\nid: " + id + "\nname: Item " + id.substr(id.size() - 2) +
                       "\nstatus: " + status + "\nproject_id: " + kProject +
                       "\ncreated_at: 2025-01-02T03:04:05Z\narchived: false\n"
                       "file_changes:\n  files_changed: 0\n  additions: 0\n  deletions: 0\n"
                       "kind:\n  type: interactive\n  agent_id: claude-code\n";
    if (log) text += "  session_path: " + log->string() + "\n";
    text += "  harness_state: " + harness_state + "\n";
    auto path = root / "work-items" / (id + ".yaml");
    write(path, text);
    return path;
  }
};

TEST_F(DaemonProgram, StartUpLinesInOrderUpToReady) {
  struct Case {
    const char* name;
    DaemonProcess::Env env;
    std::vector<std::string> key_lines;
  };
  const Case cases[] = {
      {"without a key",
       {},
       {"WARN tavrin::daemon: No API key found. Run `tavrin activate` to store your API key, or set the "
        "TAVRIN_API_KEY environment variable.",
        "Cloud config built protocol=Relay has_api_key=false"}},
      {"with a key",
       {{"TAVRIN_API_KEY", "tvk_test"}},
       {"INFO tavrin::daemon: API key loaded from credential store",
        "Cloud config built protocol=Relay has_api_key=true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto daemon = start_ready({}, c.env);
    std::vector<std::string> order = {
        "INFO tavrin::daemon: Cloud environment resolved environment=production "
        "control_plane_url=https://api.tavrin.dev fallback_ws_url=wss://api.tavrin.dev",
        "INFO tavrin::daemon: Storage initialized at " + root.string(),
        "tavrin_bin: prepended " + (root / "bin").string() + " to PATH",
        c.key_lines[0],
        "INFO tavrin::daemon: Machine identity ready machine_id=",
        c.key_lines[1],
        "recover_session_sequences: no sessions to recover",
        "INFO tavrin::daemon: MCP HTTP server started port=",
        "INFO tavrin::daemon: LSP service not available in this build",
        "INFO tavrin::daemon: Task runner not available in this build",
        "INFO tavrin::daemon: Debug service not available in this build",
        "INFO tavrin::daemon: Assistant wake service not available in this build",
        "INFO tavrin::daemon: Harness update scheduler not available in this build",
        "INFO tavrin::daemon: Auto-adoption scan not available in this build",
        "INFO tavrin::daemon: Plugins service not available in this build",
        "INFO tavrin::daemon: Port inventory service not available in this build",
        "INFO tavrin::daemon: Port forward service not available in this build",
        "INFO tavrin::daemon: Daemon ready — press Ctrl+C to shut down",
    };
    long at = 0;
    for (const auto& line : order) {
      at = daemon->index_of(line, at);
      ASSERT_GE(at, 0) << "missing or out of order: " << line << "\n" << daemon->output();
    }
    EXPECT_EQ(daemon->index_of("HTTP health server"), -1);
    auto id = daemon->field("Machine identity ready", "machine_id");
    ASSERT_TRUE(id);
    EXPECT_NE(read(root / "machine.yaml").find("machine_id: " + *id), std::string::npos);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(), 0);
  }
}

TEST_F(DaemonProgram, RuntimeFilesOwnerOnlyWhileRunningAndRemovedAtShutdown) {
  // The loopback server always takes a port of the system's choosing.
  auto daemon = start_ready({"--port", "8080"});
  auto port = daemon->field("MCP HTTP server started", "port");
  ASSERT_TRUE(port);
  EXPECT_NE(*port, "8080");
  EXPECT_EQ(read(root / "mcp-port"), *port);
  EXPECT_EQ(read(root / "mcp-auth").size(), 43u);
  for (const char* name : {"mcp-port", "mcp-auth"}) {
    struct stat info {};
    ASSERT_EQ(::stat((root / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  // A command of the same root finds the running engine through them.
  core::SpawnOptions status(testing::daemon_program().string(), {"--root", root.string(), "status"});
  status.env_set("HOME", home.string());
  status.env_remove("TAVRIN_ROOT");
  auto ran = core::run_with_limit(status, {30s, 2s});
  ASSERT_TRUE(ran);
  EXPECT_NE(ran->out.find("running (port " + *port + ")"), std::string::npos) << ran->out << ran->err;

  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->output();
  EXPECT_FALSE(std::filesystem::exists(root / "mcp-port"));
  EXPECT_FALSE(std::filesystem::exists(root / "mcp-auth"));

  // With the daemon gone, the command line finds no engine.
  core::SpawnOptions list(testing::daemon_program().string(), {"--root", root.string(), "session", "list"});
  list.env_set("HOME", home.string());
  list.env_remove("TAVRIN_ROOT");
  auto after = core::run_with_limit(list, {30s, 2s});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status.code, 3);
  EXPECT_EQ(after->err, "Error: runtime_not_running: local Tavrin runtime is not running\n");
}

TEST_F(DaemonProgram, EachStopSignalGivesTheOrderedShutdownAndExitZero) {
  const std::pair<int, const char*> cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [number, name] : cases) {
    SCOPED_TRACE(name);
    auto daemon = start_ready();
    daemon->signal(number);
    ASSERT_EQ(daemon->wait_exit(), 0) << daemon->output();
    const std::vector<std::string> order = {
        std::string("INFO tavrin::daemon: Shutdown signal received, cleaning up... signal=") + name,
        "INFO tavrin::daemon::shutdown: Stopping scheduler...",
        "INFO tavrin::daemon::shutdown: Stopping file and git watchers...",
        "INFO tavrin::daemon::shutdown: Closing PTY terminals...",
        "INFO tavrin::daemon::shutdown: Cancelling active task runs...",
        "INFO tavrin::daemon::shutdown: Draining task stream coalescer...",
        "INFO tavrin::daemon::shutdown: Stopping debug sessions and draining debug stream...",
        "INFO tavrin::daemon::shutdown: Draining IDE event publisher...",
        "INFO tavrin::daemon::shutdown: Shutting down LSP servers...",
        "INFO tavrin::daemon::shutdown: No active agent processes to terminate",
        "INFO tavrin::daemon::shutdown: Disconnecting from cloud relay...",
        "INFO tavrin::daemon::shutdown: Graceful shutdown complete",
        "INFO tavrin::daemon: Daemon stopped",
    };
    long at = 0;
    for (const auto& line : order) {
      at = daemon->index_of(line, at);
      ASSERT_GE(at, 0) << "missing or out of order: " << line << "\n" << daemon->output();
    }
    EXPECT_EQ(static_cast<std::size_t>(at), daemon->lines().size() - 1) << "Daemon stopped is the last line";
  }
}

TEST_F(DaemonProgram, FurtherSignalsDoNotInterruptTheShutdown) {
  auto daemon = start_ready();
  daemon->signal(SIGTERM);
  ASSERT_TRUE(daemon->wait_for("Shutdown signal received"));
  daemon->signal(SIGINT);
  daemon->signal(SIGHUP);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->output();
  std::size_t received = 0;
  for (const auto& line : daemon->lines())
    received += line.find("Shutdown signal received") != std::string::npos;
  EXPECT_EQ(received, 1u);
  EXPECT_GE(daemon->index_of("Daemon stopped"), 0) << daemon->output();
}

TEST_F(DaemonProgram, SecondDaemonOnTheSameRootIsRefusedAndLeavesTheFirstAlone) {
  auto first = start_ready();
  const auto port = read(root / "mcp-port");
  const auto auth = read(root / "mcp-auth");
  // A live item of the running engine: a second engine must not "repair" it.
  const auto item = write_item(kRunning, "running");
  const auto item_text = read(item);
  // Settings the user edited by hand under the running engine, in the old
  // schema: only the engine that owns the root may migrate (rewrite) them.
  const std::string settings = "# my own note\n[appearance]\ntheme = \"dark\"\n";
  write(root / "config.toml", settings);

  auto second = start();
  ASSERT_EQ(second->wait_exit(), 1) << second->output();
  auto error = second->wait_for("Error: ");
  ASSERT_TRUE(error) << second->output();
  EXPECT_EQ(*error, "Error: Another Tavrin engine is already running on " + root.string() + " (pid " +
                        std::to_string(first->pid()) + ")");
  EXPECT_EQ(second->index_of("Found orphaned work item"), -1);
  EXPECT_EQ(second->index_of("MCP HTTP server started"), -1);
  EXPECT_EQ(read(root / "mcp-port"), port);
  EXPECT_EQ(read(root / "mcp-auth"), auth);
  EXPECT_EQ(read(item), item_text);
  EXPECT_EQ(read(root / "config.toml"), settings);
  EXPECT_EQ(second->index_of("Storage initialized"), -1);

  // The first still serves and stops in order.
  EXPECT_FALSE(testing::http_exchange(static_cast<std::uint16_t>(std::stoi(port)), "GET", "/health").empty());
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0);
}

TEST_F(DaemonProgram, OrphanedItemsAreStoppedAndTheirLogsRepaired) {
  const auto log = root / "claude" / "sessions" / "running.jsonl";
  write(
      log,
      R"({"id":"r1","timestamp":"2025-01-02T03:04:06Z","type":"tool_use","content":{"tool_id":"t1","tool_name":"Bash","input":{}},"sequence":1})"
      "\n"
      R"({"id":"r2","timestamp":"2025-01-02T03:04:07Z","type":"prompt_pending","content":{"prompt_id":"p1","prompt_kind":"permission","source":"mcp","payload":{}},"sequence":2})"
      "\n");
  write_item(kRunning, "running", log);
  write_item(kPaused, "paused", std::nullopt, "{metadata: {tavrin_turn_completed_while_paused: true}}");
  const auto completed = write_item(kCompleted, "completed");
  const auto completed_text = read(completed);

  auto daemon = start_ready();
  const long running = daemon->index_of(
      "WARN tavrin::daemon: Found orphaned work item, transitioning to Stopped work_item_id=" + kRunning +
      " status=Running");
  const long resolved = daemon->index_of(
      "INFO tavrin::daemon: Resolved orphaned session messages work_item_id=" + kRunning + " resolved=2");
  const long paused = daemon->index_of(
      "WARN tavrin::daemon: Found orphaned work item, transitioning to Stopped work_item_id=" + kPaused +
      " status=Paused");
  ASSERT_GE(running, 0) << daemon->output();
  ASSERT_GT(resolved, running) << daemon->output();
  ASSERT_GT(paused, resolved) << daemon->output();
  EXPECT_LT(paused, daemon->index_of("MCP HTTP server started"))
      << "repaired before anything can reach the engine";
  EXPECT_EQ(daemon->index_of("work_item_id=" + kCompleted), -1);

  EXPECT_NE(read(root / "work-items" / (kRunning + ".yaml")).find("status: stopped"), std::string::npos);
  const auto paused_text = read(root / "work-items" / (kPaused + ".yaml"));
  EXPECT_NE(paused_text.find("status: stopped"), std::string::npos);
  EXPECT_EQ(paused_text.find("tavrin_turn_completed_while_paused"), std::string::npos) << paused_text;
  EXPECT_EQ(read(completed), completed_text);

  const auto repaired = read(log);
  EXPECT_NE(repaired.find(R"("type":"tool_result")"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("Session was interrupted"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find(R"("type":"prompt_resolved")"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("session_interrupted"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find(R"("sequence":4)"), std::string::npos)
      << "numbers go on from the log: " << repaired;

  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  // Nothing is left open for the next start.
  auto again = start_ready();
  EXPECT_EQ(again->index_of("Found orphaned work item"), -1) << again->output();
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait_exit(), 0);
}

TEST_F(DaemonProgram, HealthApiAnswersItsThreeRoutes) {
  write_item(kCompleted, "completed");
  auto daemon = start_ready({"--http-port", "0"});
  auto port_text = daemon->field("INFO tavrin::daemon: HTTP health server started", "port");
  ASSERT_TRUE(port_text) << daemon->output();
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));
  EXPECT_NE(port, 0);
  EXPECT_LT(daemon->index_of("HTTP health server started"),
            daemon->index_of("Assistant wake service not available in this build"));

  auto health = testing::http_exchange(port, "GET", "/health");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  EXPECT_NE(health.find("application/json"), std::string::npos);
  auto health_json = nlohmann::json::parse(testing::http_body(health));
  EXPECT_EQ(health_json["status"], "ok");
  EXPECT_EQ(health_json["version"], TAVRIN_VERSION);
  EXPECT_TRUE(health_json["uptime_secs"].is_number_unsigned());
  EXPECT_TRUE(health_json.contains("mcp_binary"));
  EXPECT_TRUE(testing::http_body(health).starts_with(R"({"status":"ok","version":)"));

  auto state = nlohmann::json::parse(testing::http_body(testing::http_exchange(port, "GET", "/state")));
  EXPECT_EQ(state, (nlohmann::json{{"cloud_connection", "disconnected"},
                                   {"uptime_secs", state["uptime_secs"]},
                                   {"scheduler_active", true},
                                   {"session_count", 0}}));

  auto sessions = testing::http_body(testing::http_exchange(port, "GET", "/sessions"));
  EXPECT_EQ(sessions, R"({"sessions":[{"id":")" + kCompleted + R"(","name":"Item 03","status":"Completed",)" +
                          R"("project_id":")" + kProject +
                          R"(","created_at":"2025-01-02T03:04:05+00:00"}]})");

  auto head = testing::http_exchange(port, "HEAD", "/state");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_TRUE(testing::http_body(head).empty()) << head;
  auto post = testing::http_exchange(port, "POST", "/health");
  EXPECT_TRUE(post.starts_with("HTTP/1.1 405")) << post;
  EXPECT_NE(post.find("Allow: GET,HEAD"), std::string::npos) << post;
  EXPECT_TRUE(testing::http_exchange(port, "GET", "/nope").starts_with("HTTP/1.1 404"));

  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
}

TEST_F(DaemonProgram, HealthServerThatCannotStartIsOnlyAWarning) {
  auto daemon = start_ready({"--http-port", "0"}, {{"TAVRIN_HTTP_BIND", "no-such-host.invalid"}});
  EXPECT_GE(daemon->index_of("WARN tavrin::daemon: Failed to start HTTP health server: "), 0)
      << daemon->output();
  EXPECT_EQ(daemon->index_of("HTTP health server started"), -1);
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait_exit(), 0);
}

TEST_F(DaemonProgram, AnalyticsRefreshReportsItsProgram) {
  struct Case {
    const char* name;
    std::optional<std::string> script;
    std::string line;
  };
  const Case cases[] = {
      {"missing", std::nullopt,
       "WARN tavrin::daemon::analytics_refresh: tavrin-analytics binary not found; analytics will be empty. "
       "Install it next to the daemon or on PATH."},
      {"failing", "#!/bin/sh\necho boom >&2\nexit 3\n",
       "WARN tavrin::daemon::analytics_refresh: Analytics refresh exited with Some(3): boom"},
      {"killed", "#!/bin/sh\nkill -9 $$\n",
       "WARN tavrin::daemon::analytics_refresh: Analytics refresh exited with None: "},
      {"busy", "#!/bin/sh\necho 'Another tavrin-analytics instance is already running' >&2\nexit 2\n",
       "DEBUG tavrin::daemon::analytics_refresh: Analytics refresh skipped: another run in progress"},
      {"succeeding", "#!/bin/sh\n[ \"$1\" = --output-dir ] && touch \"$2/done\"\n",
       "INFO tavrin::daemon::analytics_refresh: Analytics refreshed in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    if (c.script) {
      // The tools folder is first on the daemon's PATH.
      const auto program = root / "bin" / "tavrin-analytics";
      write(program, *c.script);
      std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    auto daemon = start_ready({"--log-level", "debug"});
    ASSERT_TRUE(daemon->wait_for(c.line)) << daemon->output();
    if (c.script) {
      EXPECT_GE(daemon->index_of(
                    "Analytics refresh loop started binary=" + (root / "bin" / "tavrin-analytics").string() +
                    " output_dir=" + (root / "analytics").string() + " interval_secs=900"),
                0);
    }
    if (std::string(c.name) == "succeeding") {
      EXPECT_TRUE(std::filesystem::exists(root / "analytics" / "done"));
    }
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(), 0);
  }
}

TEST_F(DaemonProgram, DataRootThatCannotBeCreatedEndsTheStartUp) {
  write(dir.path() / "file", "not a folder");
  DaemonProcess daemon(dir.path() / "file" / "root", home);
  ASSERT_TRUE(daemon.started());
  EXPECT_EQ(daemon.wait_exit(), 1);
  auto error = daemon.wait_for("Error: ");
  ASSERT_TRUE(error) << daemon.output();
  EXPECT_TRUE(error->starts_with("Error: Failed to initialize storage: ")) << *error;
  EXPECT_EQ(daemon.index_of("Cloud environment resolved"), 0);
  EXPECT_EQ(daemon.index_of("Storage initialized"), -1);
}

}  // namespace
}  // namespace tavrin
