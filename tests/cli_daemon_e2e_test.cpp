// End-to-end tests of the command line against the real engine: `tavrin-cli
// run` on a temporary data root, and `tavrin-cli` commands run as child
// processes that find it through the root's discovery files and talk to its
// loopback server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/process_run.hpp"
#include "tests/support/cli_run.hpp"
#include "tests/support/daemon_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixture_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::DaemonProcess;
using testing::TempDir;
using namespace std::chrono_literals;

const std::string kProject = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string kA = "1a2b3c4d-0000-4000-8000-00000000000a";
const std::string kB = "1a2b3c99-0000-4000-8000-00000000000b";
const std::string kC = "7f000000-0000-4000-8000-00000000000c";

using Ran = testing::CliRun;

struct CliAgainstDaemon : ::testing::Test {
  TempDir dir;
  std::filesystem::path root = dir.path() / "root";
  std::filesystem::path home = dir.path() / "home";
  std::unique_ptr<DaemonProcess> daemon;

  void SetUp() override {
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(home);
  }
  void TearDown() override { stop(); }

  void start(std::vector<std::string> extra = {}) {
    daemon = std::make_unique<DaemonProcess>(root, home, std::move(extra));
    ASSERT_TRUE(daemon->started()) << daemon->spawn_error();
    ASSERT_TRUE(daemon->wait_for("Daemon ready — press Ctrl+C to shut down")) << daemon->output();
  }

  void stop() {
    if (!daemon) return;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(), 0) << daemon->output();
    daemon.reset();
  }

  std::string read(const std::filesystem::path& path) const { return testing::read_file(path); }

  void write(const std::filesystem::path& path, const std::string& text) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A stored interactive work item in the engine's YAML form.
  void write_item(const std::string& id, const std::string& name, const std::string& status,
                  const std::string& created = "2024-05-01T10:00:00Z",
                  const std::optional<std::filesystem::path>& log = std::nullopt) const {
    std::string text =
        "schema_version: 2\nid: " + id + "\nname: '" + name + "'\nstatus: " + status +
        "\nproject_id: " + kProject + "\nworking_directory: /w\ncreated_at: " + created +
        "\narchived: false\nfile_changes:\n  files_changed: 0\n  additions: 0\n  deletions: 0\n"
        "kind:\n  type: interactive\n  agent_id: claude-code\n";
    if (log) text += "  session_path: " + log->string() + "\n";
    write(root / "work-items" / (id + ".yaml"), text);
  }

  Ran cli(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) const {
    env.insert(env.begin(), {"TZ", "UTC"});
    return testing::run_cli_program(root, home, args, env);
  }

  // The requests that reached the session routes, from the engine's debug lines.
  std::size_t session_route_lines() const {
    std::size_t count = 0;
    for (const auto& line : daemon->lines())
      count += line.find("[mcp-http] assistant/sessions/") != std::string::npos;
    return count;
  }
};

TEST_F(CliAgainstDaemon, NoEngineIsExitThreeInTextAndJson) {
  start();
  stop();  // the engine removes its discovery files on the way out
  auto text = cli({"session", "list"});
  EXPECT_EQ(text.exit, 3);
  EXPECT_EQ(text.err, "Error: runtime_not_running: local Tavrin runtime is not running\n");
  EXPECT_TRUE(text.out.empty());
  auto json = cli({"--json", "session", "list"});
  EXPECT_EQ(json.exit, 3);
  auto envelope = json.envelope();
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["error"]["code"], "runtime_not_running");
  EXPECT_EQ(envelope["error"]["message"], "local Tavrin runtime is not running");
  EXPECT_EQ(envelope["_meta"]["root"], root.string());
  EXPECT_TRUE(json.err.empty()) << json.err;
}

TEST_F(CliAgainstDaemon, EachDiscoveryFaultHasItsTextAndExitClass) {
  start({"--http-port", "0"});
  const auto port = read(root / "mcp-port");
  const auto health_port = daemon->field("HTTP health server started", "port");
  ASSERT_TRUE(health_port) << daemon->output();
  struct Case {
    const char* name;
    std::function<void()> setup;
    int exit;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"only mcp-auth", [&] { std::filesystem::remove(root / "mcp-port"); }, 1, "runtime_discovery",
       "mcp-port is missing while "},
      {"port zero", [&] { write(root / "mcp-port", "0\n"); }, 1, "runtime_discovery",
       "mcp-port contains port zero"},
      {"a symlink",
       [&] {
         write(dir.path() / "port-target", port);
         std::filesystem::remove(root / "mcp-port");
         std::filesystem::create_symlink(dir.path() / "port-target", root / "mcp-port");
       },
       1, "runtime_discovery", "mcp-port is not a regular file"},
      // The daemon's own health server answers, but it is not the engine's loopback server.
      {"a listener without the marker", [&] { write(root / "mcp-port", *health_port); }, 4, "unverified_peer",
       "the loopback listener is not a compatible Tavrin engine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    auto text = cli({"session", "list"});
    EXPECT_EQ(text.exit, c.exit);
    EXPECT_TRUE(text.err.starts_with("Error: " + c.code + ": ")) << text.err;
    EXPECT_NE(text.err.find(c.message), std::string::npos) << text.err;
    auto json = cli({"--json", "session", "list"});
    EXPECT_EQ(json.exit, c.exit);
    EXPECT_EQ(json.envelope()["error"]["code"], c.code);
    std::filesystem::remove(root / "mcp-port");
    write(root / "mcp-port", port);  // the real file again
  }
  EXPECT_EQ(cli({"session", "list"}).exit, 0) << "the engine itself was never disturbed";
}

TEST_F(CliAgainstDaemon, ArgumentErrorsExitTwoBeforeAnyContact) {
  start({"--log-level", "debug"});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"session", "start", "--agent", "a", "--prompt", "p"},
       "usage: --project is required for a fresh session start"},
      {{"session", "list", "--format", "yaml"}, "usage: Unknown format 'yaml'. Use 'text' or 'json'."},
      {{"session", "status", kA, "--timeout", "0"}, "usage: --timeout must be positive"},
      {{"session", "send", kA, "--text", " "}, "usage: text must not be empty"},
      {{"check", "--run", kA, "--owner", kA}, "usage: exactly one of --owner or --run is required"},
      {{"session", "stop", kA, "--offline", "--wait"},
       "usage: --offline cannot be combined with --on, --wait, or --timeout"},
  };
  for (const auto& [args, message] : cases) {
    auto ran = cli(args);
    EXPECT_EQ(ran.exit, 2) << message;
    EXPECT_EQ(ran.err, "Error: " + message + "\n");
  }
  auto parser = cli({"session", "send", kA});
  EXPECT_EQ(parser.exit, 2);
  EXPECT_NE(parser.err.find("--text"), std::string::npos) << parser.err;
  EXPECT_EQ(session_route_lines(), 0u) << daemon->output();
  // A request that does reach the engine shows up in the same log.
  EXPECT_EQ(cli({"session", "list"}).exit, 0);
  EXPECT_TRUE(daemon->wait_for("[mcp-http] assistant/sessions/list status=Some(\"all\") limit=4294967295"))
      << daemon->output();
}

TEST_F(CliAgainstDaemon, SessionListTableAndJson) {
  write_item(kA, "First session", "completed", "2024-05-01T10:00:00Z");
  // The engine stops what it finds ready or running at start; settled statuses stay.
  write_item(kB, "Second session", "failed", "2024-05-01T12:00:00Z");
  start();

  auto text = cli({"session", "list"});
  EXPECT_EQ(text.exit, 0) << text.err;
  EXPECT_EQ(
      text.out,
      "\n"
      "  ID          NAME                      STATUS        KIND            AGENT             CREATED\n"
      "  ----------  ------------------------  ------------  --------------  ----------------  "
      "-------------------\n"
      "  1a2b3c99    Second session            failed        interactive     claude-code       2024-05-01 "
      "12:00\n"
      "  1a2b3c4d    First session             completed     interactive     claude-code       2024-05-01 "
      "10:00\n"
      "\n"
      "  2 session(s) total\n"
      "\n");

  auto format = cli({"session", "list", "--format", "json"});
  EXPECT_EQ(format.exit, 0) << format.err;
  auto printed = nlohmann::json::parse(format.out);
  EXPECT_EQ(printed["total"], 2);
  EXPECT_EQ(printed["sessions"][0]["id"], kB);
  EXPECT_EQ(printed["sessions"][1]["status"], "completed");

  auto envelope = cli({"--json", "session", "list"});
  EXPECT_EQ(envelope.exit, 0) << envelope.err;
  auto parsed = envelope.envelope();
  EXPECT_EQ(parsed["ok"], true);
  EXPECT_EQ(parsed["result"]["sessions"].size(), 2u);
  EXPECT_EQ(parsed["_meta"]["host_id"], nullptr) << "no relay host id on this engine";
  EXPECT_EQ(envelope.out.find('\n'), envelope.out.size() - 1) << "one compact line";
}

TEST_F(CliAgainstDaemon, PrefixResolution) {
  write_item(kA, "a", "stopped");
  write_item(kB, "b", "stopped");
  write_item(kC, "c", "completed");
  start();
  auto ambiguous = cli({"session", "status", "1a2b3c"});
  EXPECT_EQ(ambiguous.exit, 2);
  EXPECT_EQ(ambiguous.err,
            "Error: usage: Ambiguous ID prefix '1a2b3c': 2 sessions match. Use a longer prefix.\n");
  auto unknown = cli({"--json", "session", "status", "ffff"});
  EXPECT_EQ(unknown.exit, 5);
  EXPECT_EQ(unknown.envelope()["error"]["code"], "not_found");
  EXPECT_EQ(unknown.envelope()["error"]["message"], "No session found matching 'ffff'.");
  auto unique = cli({"--json", "session", "status", "1A2B3C4D"});
  EXPECT_EQ(unique.exit, 0) << unique.err;
  EXPECT_EQ(unique.envelope()["result"]["session_id"], kA);
  EXPECT_EQ(unique.envelope()["result"]["status"], "stopped");
  auto single = cli({"--json", "session", "status", "7F"});
  EXPECT_EQ(single.exit, 0) << single.err;
  EXPECT_EQ(single.envelope()["result"]["session_id"], kC);
}

TEST_F(CliAgainstDaemon, TheCredentialIsMaskedInEveryReply) {
  start();
  const std::string secret = read(root / "mcp-auth");
  ASSERT_EQ(secret.size(), 43u);
  // Written after boot: the engine answers for it from its stored record.
  write_item(kA, "named " + secret, "ready");
  write_item(kB, "unreadable log", "ready", "2024-05-01T10:00:00Z", dir.path() / secret / "missing.jsonl");

  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> status{"session", "status", kA};
    if (json) status.insert(status.begin(), "--json");
    auto ok = cli(status);
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_EQ((ok.out + ok.err).find(secret), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("named [REDACTED]"), std::string::npos) << ok.out;

    std::vector<std::string> events{"session", "events", kB};
    if (json) events.insert(events.begin(), "--json");
    auto refused = cli(events);
    EXPECT_NE(refused.exit, 0);
    EXPECT_EQ((refused.out + refused.err).find(secret), std::string::npos) << refused.out << refused.err;
    EXPECT_NE((refused.out + refused.err).find("[REDACTED]"), std::string::npos)
        << refused.out << refused.err;
  }
}

TEST_F(CliAgainstDaemon, HeartbeatLinesWhileWaiting) {
  start();
  // A running session the engine has no process for: the wait polls until its deadline.
  write_item(kA, "busy", "running");
  auto ran = cli({"--json", "session", "status", kA, "--wait", "--timeout", "1"},
                 {{"TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "100"}, {"TAVRIN_CLI_POLL_INTERVAL_MS", "100"}});
  EXPECT_NE(ran.exit, 0);
  auto envelope = ran.envelope();
  ASSERT_FALSE(envelope.is_discarded()) << ran.out;
  EXPECT_EQ(envelope["ok"], false);
  std::vector<nlohmann::json> beats;
  std::size_t from = 0;
  while (from < ran.err.size()) {
    auto end = ran.err.find('\n', from);
    beats.push_back(nlohmann::json::parse(ran.err.substr(from, end - from), nullptr, false));
    from = end == std::string::npos ? ran.err.size() : end + 1;
  }
  EXPECT_GE(beats.size(), 5u) << ran.err;
  for (const auto& beat : beats) {
    ASSERT_FALSE(beat.is_discarded()) << ran.err;
    EXPECT_EQ(beat["type"], "heartbeat");
    EXPECT_EQ(beat["id"], envelope["id"]);
  }
  // Below the 100 ms floor the default interval of 15 s applies.
  auto slow = cli({"session", "status", kA, "--wait", "--timeout", "1"},
                  {{"TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "99"}});
  EXPECT_TRUE(slow.err.find("heartbeat") == std::string::npos) << slow.err;
}

TEST_F(CliAgainstDaemon, EventsOfAStoredSession) {
  const auto log = dir.path() / "logs" / "a.jsonl";
  write(log, R"({"id":"r1","n":1})"
             "\n"
             R"({"id":"r2","n":2})"
             "\n");
  write_item(kA, "with log", "completed", "2024-05-01T10:00:00Z", log);
  start();
  auto events = cli({"--json", "session", "events", kA});
  ASSERT_EQ(events.exit, 0) << events.err;
  auto page = events.envelope()["result"];
  ASSERT_EQ(page["events"].size(), 2u) << events.out;
  EXPECT_EQ(page["events"][1]["id"], "r2");
  EXPECT_FALSE(page.contains("next_before_offset"));
}

TEST_F(CliAgainstDaemon, InboxAndOrchestrationCommandsMeetTheEnginesAnswers) {
  start();
  const std::string unknown = "11111111-2222-4333-8444-555555555555";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string error;
  };
  const Case cases[] = {
      {{"check", "--owner", unknown},
       5,
       "Error: not_found: HTTP 404: not found: session " + unknown + " was not found\n"},
      {{"check", "--run", unknown},
       1,
       "Error: not_available: HTTP 501: the orchestration service is not available on this host yet\n"},
      {{"run", "list"},
       1,
       "Error: not_available: HTTP 501: the orchestration service is not available on this host yet\n"},
      {{"worker", "read", unknown}, 5, "Error: not_found: HTTP 404: not found: work item: " + unknown + "\n"},
  };
  for (const auto& c : cases) {
    auto ran = cli(c.args);
    EXPECT_EQ(ran.exit, c.exit) << c.args[0] << ran.err;
    EXPECT_EQ(ran.err, c.error);
  }
}

// A session started through the command line with a stand-in `claude` and
// `tavrin-mcp` on the engine's search path, then messaged and stopped.
TEST_F(CliAgainstDaemon, StartEventsAndStopOfALiveSession) {
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(std::filesystem::absolute(testing::fixture_program("fake-claude")),
                                  bin / "claude");
  std::filesystem::create_symlink(std::filesystem::absolute(testing::fixture_program("fake-tavrin-mcp")),
                                  bin / "tavrin-mcp");
  const auto repo = dir.path() / "repo";
  std::filesystem::create_directories(repo);
  write(root / "projects" / (kProject + ".yaml"), "schema_version: 1\nid: " + kProject +
                                                      "\nname: demo\nrepo_path: " + repo.string() +
                                                      "\ncreated_at: 2024-05-01T10:00:00Z\n");
  daemon = std::make_unique<DaemonProcess>(
      root, home, std::vector<std::string>{},
      DaemonProcess::Env{{"PATH", bin.string() + ":/usr/bin:/bin"},
                         {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                         {"CLAUDE_CONFIG_DIR", (dir.path() / "claude-config").string()},
                         {"FAKE_CLAUDE_SESSION", "conv-e2e"}});
  ASSERT_TRUE(daemon->wait_for("Daemon ready — press Ctrl+C to shut down")) << daemon->output();

  auto started = cli({"--json", "session", "start", "--agent", "claude-code", "--project", kProject,
                      "--prompt", "hello there"});
  ASSERT_EQ(started.exit, 0) << started.out << started.err << daemon->output();
  const auto result = started.envelope()["result"];
  const std::string id = result.contains("work_item_id") ? result["work_item_id"] : result["session_id"];
  ASSERT_EQ(id.size(), 36u) << started.out;

  auto status = cli({"--json", "session", "status", id, "--wait", "--timeout", "20"});
  ASSERT_EQ(status.exit, 0) << status.out << status.err;
  EXPECT_EQ(status.envelope()["result"]["has_process"], true) << status.out;

  auto events = cli({"--json", "session", "events", id});
  ASSERT_EQ(events.exit, 0) << events.err;
  EXPECT_NE(events.out.find("hello there"), std::string::npos) << events.out;

  auto list = cli({"--json", "session", "list"});
  ASSERT_EQ(list.exit, 0) << list.err;
  EXPECT_EQ(list.envelope()["result"]["sessions"][0]["id"], id) << list.out;

  auto stopped = cli({"--json", "session", "stop", id});
  EXPECT_EQ(stopped.exit, 0) << stopped.out << stopped.err;
  auto after = cli({"--json", "session", "status", id});
  EXPECT_EQ(after.envelope()["result"]["status"], "stopped") << after.out;
  EXPECT_EQ(after.envelope()["result"]["has_process"], false) << after.out;

  // A stopped session takes the next message by starting its agent again.
  auto send = cli({"--json", "session", "send", id, "--text", "back again"});
  EXPECT_EQ(send.exit, 0) << send.out << send.err << daemon->output();
  auto resumed = cli({"--json", "session", "status", id, "--wait", "--timeout", "20"});
  EXPECT_EQ(resumed.envelope()["result"]["has_process"], true) << resumed.out;
}

// The session log as rows, read line by line the way a reader of the file does.
std::vector<nlohmann::json> log_rows(const std::filesystem::path& log) {
  std::vector<nlohmann::json> rows;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto row = nlohmann::json::parse(line, nullptr, false);
    if (!row.is_discarded()) rows.push_back(std::move(row));
  }
  return rows;
}

bool has_row(const std::vector<nlohmann::json>& rows, const std::string& type, const std::string& text) {
  for (const auto& row : rows) {
    if (row.value("type", "") == type && row["content"].value("text", "") == text) return true;
  }
  return false;
}

// Send, a busy refusal, steer, interrupt and stop of one live session, all
// through the command line, and the log that results.
TEST_F(CliAgainstDaemon, SendSteerInterruptAndStopOfALiveSession) {
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(std::filesystem::absolute(testing::fixture_program("fake-claude")),
                                  bin / "claude");
  std::filesystem::create_symlink(std::filesystem::absolute(testing::fixture_program("fake-tavrin-mcp")),
                                  bin / "tavrin-mcp");
  const auto repo = dir.path() / "repo";
  std::filesystem::create_directories(repo);
  write(root / "projects" / (kProject + ".yaml"), "schema_version: 1\nid: " + kProject +
                                                      "\nname: demo\nrepo_path: " + repo.string() +
                                                      "\ncreated_at: 2024-05-01T10:00:00Z\n");
  const auto agent_log = dir.path() / "claude.log";
  daemon = std::make_unique<DaemonProcess>(
      root, home, std::vector<std::string>{},
      DaemonProcess::Env{{"PATH", bin.string() + ":/usr/bin:/bin"},
                         {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                         {"CLAUDE_CONFIG_DIR", (dir.path() / "claude-config").string()},
                         {"FAKE_CLAUDE_LOG", agent_log.string()},
                         {"FAKE_CLAUDE_SESSION", "conv-turns"}});
  ASSERT_TRUE(daemon->wait_for("Daemon ready — press Ctrl+C to shut down")) << daemon->output();

  auto started = cli({"--json", "session", "start", "--agent", "claude-code", "--project", kProject,
                      "--prompt", "hello there", "--wait", "--timeout", "30"});
  ASSERT_EQ(started.exit, 0) << started.out << started.err << daemon->output();
  const auto result = started.envelope()["result"];
  const std::string id = result.contains("work_item_id") ? result["work_item_id"] : result["session_id"];
  ASSERT_EQ(id.size(), 36u) << started.out;
  auto ready = [&] {
    return testing::eventually(
        [&] {
          return cli({"--json", "session", "status", id}).envelope()["result"]["status"] == "ready";
        },
        20s);
  };
  ASSERT_TRUE(ready());

  auto sent = cli({"--json", "session", "send", id, "--text", "second message"});
  ASSERT_EQ(sent.exit, 0) << sent.out << sent.err << daemon->output();
  ASSERT_TRUE(ready());

  // A turn that keeps working: a further message is refused as busy.
  ASSERT_EQ(cli({"--json", "session", "send", id, "--text", "slow work"}).exit, 0);
  auto busy = cli({"--json", "session", "send", id, "--text", "too early"});
  EXPECT_NE(busy.exit, 0);
  EXPECT_NE((busy.out + busy.err).find("session_busy"), std::string::npos) << busy.out << busy.err;
  EXPECT_NE((busy.out + busy.err).find("is busy"), std::string::npos) << busy.out << busy.err;

  auto steered = cli({"--json", "session", "steer", id, "--text", "also look at the tests"});
  EXPECT_EQ(steered.exit, 0) << steered.out << steered.err;
  auto interrupted = cli({"--json", "session", "interrupt", id});
  EXPECT_EQ(interrupted.exit, 0) << interrupted.out << interrupted.err;
  EXPECT_EQ(cli({"--json", "session", "status", id}).envelope()["result"]["status"], "ready");
  EXPECT_TRUE(testing::eventually(
      [&] { return read(agent_log).find("\"subtype\":\"interrupt\"") != std::string::npos; }, 10s));

  auto stopped = cli({"--json", "session", "stop", id});
  EXPECT_EQ(stopped.exit, 0) << stopped.out << stopped.err;

  // The work item names its session log.
  std::filesystem::path log;
  std::istringstream item(read(root / "work-items" / (id + ".yaml")));
  for (std::string line; std::getline(item, line);) {
    if (auto at = line.find("session_path: "); at != std::string::npos) log = line.substr(at + 14);
  }
  ASSERT_FALSE(log.empty()) << read(root / "work-items" / (id + ".yaml"));
  const auto rows = log_rows(log);
  EXPECT_TRUE(has_row(rows, "user", "hello there"));
  EXPECT_TRUE(has_row(rows, "assistant", "echo: hello there"));
  EXPECT_TRUE(has_row(rows, "user", "second message"));
  EXPECT_TRUE(has_row(rows, "assistant", "echo: second message"));
  EXPECT_TRUE(has_row(rows, "user", "slow work"));
  EXPECT_FALSE(has_row(rows, "user", "too early")) << "a refused message leaves no row";
  bool steer_row = false;
  for (const auto& row : rows)
    steer_row |= row.value("type", "") == "user" &&
                 row["content"].value("text", "") == "also look at the tests" &&
                 row["metadata"].value("turn_input_kind", "") == "steer";
  EXPECT_TRUE(steer_row);
  // Sequence numbers rise line by line.
  std::uint64_t last = 0;
  for (const auto& row : rows) {
    if (!row.contains("sequence")) continue;
    EXPECT_GT(row["sequence"].get<std::uint64_t>(), last);
    last = row["sequence"].get<std::uint64_t>();
  }
}

}  // namespace
}  // namespace tavrin
