// End-to-end tests of the `tavrin-cli` program: the real binary, run as a
// child process against a fake engine on a loopback port and a temporary data
// root.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/process_run.hpp"
#include "tests/support/cli_run.hpp"
#include "tests/support/fake_engine.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::FakeEngine;
using testing::TempDir;
using namespace std::chrono_literals;

const std::string kA = "1a2b3c4d-0000-4000-8000-00000000000a";
const std::string kB = "1a2b3c99-0000-4000-8000-00000000000b";
const std::string kSecret = "op-secret-credential";

std::filesystem::path cli_program() {
  return testing::daemon_program();
}

using Ran = testing::CliRun;

// Runs the program with `--root root` and the given arguments; HOME points
// into the root so nothing reaches the real home.
Ran run_cli(const TempDir& root, std::vector<std::string> args,
            std::vector<std::pair<std::string, std::string>> env = {}, bool with_root = true) {
  return testing::run_cli_program(with_root ? std::optional(root.path()) : std::nullopt, root.path() / "home",
                                  args, env);
}

nlohmann::json row(const std::string& id, const std::string& created, const std::string& status = "running") {
  return {{"session_id", id},          {"name", "Session " + id.substr(0, 4)},
          {"status", status},          {"agent_id", "claude-code"},
          {"working_directory", "/w"}, {"kind", "interactive"},
          {"created_at", created},     {"started_at", nullptr},
          {"completed_at", nullptr},   {"archived", false}};
}

void serve_list(FakeEngine& engine, const nlohmann::json& rows) {
  engine.on("/assistant/sessions/list", FakeEngine::data({{"sessions", rows}, {"total", rows.size()}}));
}

TEST(CliProgram, NoEngineIsExitThree) {
  ASSERT_TRUE(std::filesystem::exists(cli_program())) << cli_program();
  TempDir root;
  auto text = run_cli(root, {"session", "list"});
  EXPECT_EQ(text.exit, 3);
  EXPECT_EQ(text.err, "Error: runtime_not_running: local Tavrin runtime is not running\n");
  EXPECT_TRUE(text.out.empty());

  auto json = run_cli(root, {"--json", "session", "list"});
  EXPECT_EQ(json.exit, 3);
  auto envelope = json.envelope();
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["error"]["code"], "runtime_not_running");
  EXPECT_EQ(envelope["error"]["message"], "local Tavrin runtime is not running");
  EXPECT_EQ(envelope["_meta"]["root"], root.str());
  EXPECT_EQ(envelope["_meta"]["host_id"], nullptr);
  EXPECT_EQ(envelope["_meta"]["version"], TAVRIN_VERSION);
  EXPECT_TRUE(json.err.empty()) << json.err;
}

TEST(CliProgram, DiscoveryFaults) {
  struct Case {
    const char* name;
    std::function<void(TempDir&, FakeEngine&)> setup;
    int exit;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"credential only", [](TempDir& r, FakeEngine&) { r.write("mcp-auth", kSecret); }, 1,
       "runtime_discovery", "mcp-port is missing while "},
      {"port zero",
       [](TempDir& r, FakeEngine&) {
         r.write("mcp-port", "0\n");
         r.write("mcp-auth", kSecret);
       },
       1, "runtime_discovery", "mcp-port contains port zero"},
      {"symlink",
       [](TempDir& r, FakeEngine& e) {
         e.publish(r.path(), kSecret);
         std::filesystem::rename(r.path() / "mcp-port", r.path() / "port-target");
         std::filesystem::create_symlink(r.path() / "port-target", r.path() / "mcp-port");
       },
       1, "runtime_discovery", "mcp-port is not a regular file"},
      {"no marker",
       [](TempDir& r, FakeEngine& e) {
         e.set_health(FakeEngine::Reply{200, R"({"data":{"host_id":null}})", {}});
         e.publish(r.path(), kSecret);
       },
       4, "unverified_peer", "the loopback listener is not a compatible Tavrin engine"},
      {"empty credential", [](TempDir& r, FakeEngine& e) { e.publish(r.path(), "  "); }, 4, "runtime_auth",
       "runtime authentication error: operator credential is empty"},
  };
  for (const auto& c : cases) {
    TempDir root;
    FakeEngine engine;
    c.setup(root, engine);
    auto text = run_cli(root, {"session", "list"});
    EXPECT_EQ(text.exit, c.exit) << c.name;
    EXPECT_TRUE(text.err.starts_with("Error: " + c.code + ": ")) << c.name << ": " << text.err;
    EXPECT_NE(text.err.find(c.message), std::string::npos) << c.name << ": " << text.err;
    auto json = run_cli(root, {"--json", "session", "list"});
    EXPECT_EQ(json.exit, c.exit) << c.name;
    EXPECT_EQ(json.envelope()["error"]["code"], c.code) << c.name;
  }
}

TEST(CliProgram, ArgumentErrorsComeBeforeAnyContact) {
  TempDir root;
  FakeEngine engine;
  engine.publish(root.path(), kSecret);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"session", "start", "--agent", "a", "--prompt", "p"},
       "usage: --project is required for a fresh session start"},
      {{"session", "list", "--format", "yaml"}, "usage: Unknown format 'yaml'. Use 'text' or 'json'."},
      {{"session", "status", kA, "--timeout", "0"}, "usage: --timeout must be positive"},
      {{"session", "send", kA, "--text", " "}, "usage: text must not be empty"},
      {{"check", "--run", kA, "--owner", kA}, "usage: exactly one of --owner or --run is required"},
      {{"run", "list", "--http-port", "9090"},
       "usage: daemon options cannot be used with run orchestration subcommands"},
      {{"session", "stop", kA, "--offline", "--wait"},
       "usage: --offline cannot be combined with --on, --wait, or --timeout"},
  };
  for (const auto& c : cases) {
    auto ran = run_cli(root, c.args);
    EXPECT_EQ(ran.exit, 2) << c.message;
    EXPECT_EQ(ran.err, "Error: " + c.message + "\n");
  }
  auto parser = run_cli(root, {"session", "send", kA});
  EXPECT_EQ(parser.exit, 2);
  EXPECT_NE(parser.err.find("--text"), std::string::npos) << parser.err;
  EXPECT_TRUE(engine.requests().empty()) << "nothing reached the engine";
}

TEST(CliProgram, SessionListTableAndJson) {
  TempDir root;
  FakeEngine engine("host-e2e");
  engine.publish(root.path(), kSecret);
  serve_list(engine, {row(kA, "2024-05-01T10:00:00Z"), row(kB, "2024-05-01T12:00:00Z", "ready")});

  auto text = run_cli(root, {"session", "list"});
  EXPECT_EQ(text.exit, 0) << text.err;
  EXPECT_EQ(
      text.out,
      "\n"
      "  ID          NAME                      STATUS        KIND            AGENT             CREATED\n"
      "  ----------  ------------------------  ------------  --------------  ----------------  "
      "-------------------\n"
      "  1a2b3c99    Session 1a2b              ready         interactive     claude-code       2024-05-01 "
      "12:00\n"
      "  1a2b3c4d    Session 1a2b              running       interactive     claude-code       2024-05-01 "
      "10:00\n"
      "\n"
      "  2 session(s) total\n"
      "\n");

  auto format = run_cli(root, {"session", "list", "--format", "json"});
  EXPECT_EQ(format.exit, 0);
  auto printed = nlohmann::json::parse(format.out);
  EXPECT_EQ(printed["total"], 2);
  EXPECT_EQ(printed["sessions"][0]["id"], kB);

  auto envelope = run_cli(root, {"--json", "session", "list"});
  EXPECT_EQ(envelope.exit, 0);
  auto parsed = envelope.envelope();
  EXPECT_EQ(parsed["ok"], true);
  EXPECT_EQ(parsed["result"]["sessions"][1]["id"], kA);
  EXPECT_EQ(parsed["_meta"]["host_id"], "host-e2e");
  EXPECT_EQ(envelope.out.find('\n'), envelope.out.size() - 1) << "one compact line";
  for (const auto& request : engine.requests_to("/assistant/sessions/list")) {
    EXPECT_EQ(request.header("authorization"), "Bearer " + kSecret);
  }
}

TEST(CliProgram, PrefixResolution) {
  TempDir root;
  FakeEngine engine;
  engine.publish(root.path(), kSecret);
  serve_list(engine, {row(kA, "2024-05-01T10:00:00Z"), row(kB, "2024-05-01T12:00:00Z")});
  engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "ready"}}));

  auto ambiguous = run_cli(root, {"session", "status", "1a2b3c"});
  EXPECT_EQ(ambiguous.exit, 2);
  EXPECT_EQ(ambiguous.err,
            "Error: usage: Ambiguous ID prefix '1a2b3c': 2 sessions match. Use a longer prefix.\n");
  auto unknown = run_cli(root, {"--json", "session", "status", "ffff"});
  EXPECT_EQ(unknown.exit, 5);
  EXPECT_EQ(unknown.envelope()["error"]["code"], "not_found");
  EXPECT_EQ(unknown.envelope()["error"]["message"], "No session found matching 'ffff'.");
  auto unique = run_cli(root, {"session", "status", "1A2B3C4D"});
  EXPECT_EQ(unique.exit, 0) << unique.err;
  EXPECT_EQ(engine.requests_to("/assistant/sessions/status").back().json()["session_id"], kA);
}

TEST(CliProgram, TheCredentialIsNeverShown) {
  TempDir root;
  FakeEngine engine;
  engine.publish(root.path(), kSecret);
  engine.on("/assistant/sessions/status",
            FakeEngine::data({{"status", "ready"}, {"note", "token " + kSecret}, {kSecret, {kSecret}}}));
  engine.on("/assistant/sessions/events", FakeEngine::json(403, {{"error", "bad bearer " + kSecret},
                                                                 {"code", "forbidden"},
                                                                 {"details", {{"echo", kSecret}}}}));
  serve_list(engine, {row(kA, "2024-05-01T10:00:00Z")});

  for (bool json : {false, true}) {
    std::vector<std::string> args{"session", "status", kA};
    if (json) args.insert(args.begin(), "--json");
    auto ok = run_cli(root, args);
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_EQ(ok.out.find(kSecret), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("[REDACTED]"), std::string::npos);

    std::vector<std::string> failing{"session", "events", kA};
    if (json) failing.insert(failing.begin(), "--json");
    auto refused = run_cli(root, failing);
    EXPECT_EQ(refused.exit, 4);
    EXPECT_EQ((refused.out + refused.err).find(kSecret), std::string::npos) << refused.out << refused.err;
    EXPECT_NE((refused.out + refused.err).find("bad bearer [REDACTED]"), std::string::npos);
  }
}

TEST(CliProgram, HeartbeatLinesWhileWaiting) {
  TempDir root;
  FakeEngine engine("host-hb");
  engine.publish(root.path(), kSecret);
  auto reply = FakeEngine::data({{"records", nlohmann::json::array()}});
  reply.delay = 450ms;
  engine.on("/assistant/sessions/inbox/check", reply);
  auto ran = run_cli(root, {"--json", "check", "--run", kA, "--wait-ms", "1000"},
                     {{"TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "100"}});
  EXPECT_EQ(ran.exit, 0) << ran.err;
  auto id = ran.envelope()["id"];
  std::vector<nlohmann::json> beats;
  std::size_t from = 0;
  while (from < ran.err.size()) {
    auto end = ran.err.find('\n', from);
    beats.push_back(nlohmann::json::parse(ran.err.substr(from, end - from)));
    from = end + 1;
  }
  EXPECT_GE(beats.size(), 3u);
  for (const auto& beat : beats) {
    EXPECT_EQ(beat["type"], "heartbeat");
    EXPECT_EQ(beat["command"], "check");
    EXPECT_EQ(beat["id"], id);
    EXPECT_EQ(beat["host_id"], "host-hb");
  }

  // Below the 100 ms floor the default of 15 s applies: no beat in half a second.
  auto slow = run_cli(root, {"check", "--run", kA, "--wait-ms", "1000"},
                      {{"TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "99"}});
  EXPECT_EQ(slow.exit, 0);
  EXPECT_TRUE(slow.err.empty()) << slow.err;
}

TEST(CliProgram, RootDaemonAndGuide) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "home");
  // A relative --root counts from the invocation directory; the envelope shows it absolute.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  auto relative = run_cli(root, {"--root", "data", "--json", "session", "list"}, {}, false);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative.envelope()["_meta"]["root"], std::filesystem::canonical(root.path()).string() + "/data");

  // The daemon itself is tested in daemon_e2e_test.cpp.
  auto daemon_json = run_cli(root, {"--json", "run"});
  EXPECT_EQ(daemon_json.exit, 2);

  auto guide = run_cli(root, {"guide", "orchestration"});
  EXPECT_EQ(guide.exit, 0);
  EXPECT_TRUE(guide.out.starts_with("# Tavrin orchestration guide\n"));
  auto guide_json = run_cli(root, {"--json", "guide", "orchestration"});
  EXPECT_EQ(guide_json.envelope()["result"]["name"], "orchestration");
}

TEST(CliProgram, CommandsWithoutAnEngine) {
  TempDir root;
  root.write("work-items/" + kA + ".yaml",
             "schema_version: 2\nid: " + kA +
                 "\nname: s\nstatus: running\nproject_id: 44444444-4444-4444-8444-444444444444\n"
                 "created_at: 2024-05-01T10:00:00Z\narchived: false\nfile_changes:\n  files_changed: 0\n  "
                 "additions: 0\n"
                 "  deletions: 0\nkind:\n  type: interactive\n  agent_id: codex\n");

  auto status = run_cli(root, {"--json", "status"});
  EXPECT_EQ(status.exit, 0) << status.err;
  EXPECT_EQ(status.envelope()["result"]["sessions"]["by_status"]["running"], 1);
  EXPECT_EQ(status.envelope()["result"]["daemon"]["running"], false);

  auto offline = run_cli(root, {"session", "stop", "1a2b", "--offline"});
  EXPECT_EQ(offline.exit, 0) << offline.err;
  EXPECT_EQ(offline.out, "Session 1a2b3c4d transitioned from 'running' to 'stopped'.\n");
  auto again = run_cli(root, {"session", "stop", "1a2b", "--offline"});
  EXPECT_EQ(again.exit, 1);
  EXPECT_EQ(again.err, "Error: storage_error: Session 1a2b3c4d is already stopped.\n");

  EXPECT_EQ(run_cli(root, {"--json", "agent", "detect"}).exit, 2);
  auto bad_format = run_cli(root, {"agent", "detect", "--format", "JSON"});
  EXPECT_EQ(bad_format.err, "Error: Unknown format 'JSON'. Use 'text' or 'json'.\n");
}

TEST(CliProgram, AgentDetectWithFakeAgentPrograms) {
  TempDir root;
  auto bin = root.path() / "bin";
  auto program = [&](const std::string& name, const std::string& body) {
    auto file = root.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  program("codex", "echo 'codex-cli 0.39.0'");
  program("tavrin-mcp", "echo 'tavrin-mcp 0.1.0'");
  const std::vector<std::pair<std::string, std::string>> env{{"PATH", bin.string() + ":/usr/bin:/bin"}};

  auto text = run_cli(root, {"agent", "detect", "--no-auth"}, env);
  EXPECT_EQ(text.exit, 0) << text.err;
  EXPECT_NE(text.out.find("Codex        codex        available  codex-cli 0.39.0  -     " +
                          (bin / "codex").string()),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Gemini       gemini       not_found"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  tavrin-mcp  available  v0.1.0        " + (bin / "tavrin-mcp").string()),
            std::string::npos)
      << text.out;

  auto json = run_cli(root, {"agent", "detect", "--format", "json", "--no-auth"}, env);
  EXPECT_EQ(json.exit, 0) << json.err;
  auto report = nlohmann::json::parse(json.out);
  bool saw_codex = false;
  for (const auto& agent : report["agents"]) {
    EXPECT_FALSE(agent.contains("auth"));
    if (agent["id"] == "codex") {
      saw_codex = true;
      EXPECT_EQ(agent["status"], "available");
      EXPECT_EQ(agent["path"], (bin / "codex").string());
    }
  }
  EXPECT_TRUE(saw_codex);
  EXPECT_EQ(report["companions"][0]["version"], "0.1.0");
}

}  // namespace
}  // namespace tavrin
