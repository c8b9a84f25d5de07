#include "cli/commands/session_stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "cli/tests/support/engine_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace tavrin::cli::commands {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::FakeEngine;
using testing::ScopedEnv;
using testing::session_row;

const std::string kA = "1a2b3c4d-0000-4000-8000-00000000000a";

std::string record(const std::string& id, const std::string& status) {
  return "schema_version: 2\nid: " + id + "\nname: s\nstatus: " + status +
         "\nproject_id: 44444444-4444-4444-8444-444444444444\ncreated_at: 2024-05-01T10:00:00Z\narchived: "
         "false\n"
         "file_changes:\n  files_changed: 0\n  additions: 0\n  deletions: 0\nkind:\n  type: interactive\n"
         "  agent_id: codex\n";
}

// An engine whose stop route stops the session: status flips and the saved
// record is rewritten, as the real engine does.
struct StopFixture : EngineFixture {
  std::atomic<bool> stopped{false};
  bool keep_process = false;
  bool keep_record = false;

  explicit StopFixture(std::string initial = "running") {
    list(nlohmann::json::array({session_row(kA)}));
    root.write("work-items/" + kA + ".yaml", record(kA, initial));
    engine.on("/assistant/sessions/status", [this, initial](const FakeEngine::Request&) {
      if (!stopped) return FakeEngine::data({{"status", initial}, {"has_process", true}});
      return FakeEngine::data({{"status", "stopped"}, {"has_process", keep_process}});
    });
    engine.on("/assistant/sessions/stop", [this](const FakeEngine::Request&) {
      stopped = true;
      if (!keep_record) root.write("work-items/" + kA + ".yaml", record(kA, "stopped"));
      return FakeEngine::data({{"stopped", true}});
    });
  }
};

TEST(SessionStop, LiveStopIsVerified) {
  StopFixture f;
  auto out = run_session_stop({.id = "1A2B"}, f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, "Session 1a2b3c4d transitioned from 'running' to 'stopped'.\n");
  EXPECT_EQ(out->value.get(),
            (nlohmann::json{{"id", kA}, {"new_status", "stopped"}, {"previous_status", "running"}}));
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/stop").back().body,
            R"({"work_item_id":")" + kA + R"("})");
}

TEST(SessionStop, JsonFormatWithWaitInKeyOrder) {
  StopFixture f;
  auto out = run_session_stop({.id = kA, .format = "json", .wait = {true, std::nullopt}}, f.context);
  ASSERT_TRUE(out) << out.error().display();
  auto text = out->text;
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"" + kA +
                               "\",\n  \"new_status\": \"stopped\",\n  \"previous_status\": "
                               "\"running\",\n  \"wait\": {"))
      << text;
  EXPECT_EQ(out->value.get()["wait"]["status"], "stopped");
  EXPECT_EQ(out->value.get()["wait"]["snapshot"]["has_process"], false);
}

TEST(SessionStop, OwnHostIdMeansLocal) {
  StopFixture f;
  SessionStopArgs args{.id = kA};
  args.target.on = "host-local";
  ASSERT_TRUE(run_session_stop(args, f.context));
  EXPECT_FALSE(f.engine.requests_to("/assistant/sessions/stop").back().json().contains("host_id"));
}

TEST(SessionStop, AlreadyFinished) {
  for (std::string status : {"stopped", "completed"}) {
    StopFixture f(status);
    auto out = run_session_stop({.id = kA}, f.context);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "already_" + status);
    EXPECT_EQ(out.error().message, "Session 1a2b3c4d is already " + status + ".");
    EXPECT_EQ(out.error().exit_class, 1);
    EXPECT_TRUE(f.engine.requests_to("/assistant/sessions/stop").empty());
  }
}

TEST(SessionStop, VerificationFailures) {
  {
    StopFixture f;
    f.keep_process = true;
    auto out = run_session_stop({.id = kA}, f.context);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "stop_unverified");
    EXPECT_EQ(
        out.error().message,
        "stop outcome could not be verified: live postcondition was status 'stopped' with has_process=true "
        "instead of stopped/false");
  }
  {
    StopFixture f;
    f.keep_record = true;
    auto out = run_session_stop({.id = kA}, f.context);
    ASSERT_FALSE(out);
    EXPECT_EQ(
        out.error().message,
        "stop outcome could not be verified: durable session row did not persist stopped status for " + kA);
  }
  {
    StopFixture f;
    f.engine.on("/assistant/sessions/status", [&](const FakeEngine::Request&) {
      return f.stopped ? FakeEngine::data({{"status", "stopped"}})
                       : FakeEngine::data({{"status", "running"}});
    });
    auto out = run_session_stop({.id = kA}, f.context);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "stop outcome could not be verified: live status lacks has_process");
  }
  {
    StopFixture f;
    f.engine.on("/assistant/sessions/stop", FakeEngine::json(200, {{"ok", true}}));
    auto out = run_session_stop({.id = kA}, f.context);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message,
              "stop outcome could not be verified: stop request returned an invalid success envelope");
  }
  {
    StopFixture f;
    f.engine.on("/assistant/sessions/stop", FakeEngine::error(409, "conflict", "busy"));
    auto out = run_session_stop({.id = kA}, f.context);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "conflict");
    EXPECT_EQ(out.error().message, "stop outcome could not be verified: stop request failed: HTTP 409: busy");
  }
}

TEST(SessionStop, RemoteHost) {
  struct Case {
    nlohmann::json stop_data;
    std::string previous;
  };
  const Case cases[] = {
      {{{"status", "running"}}, "running"},
      {{{"previous_status", 5}, {"status", "running"}}, "unknown"},
      {nlohmann::json::object(), "unknown"},
      {{{"previous_status", "waiting"}}, "waiting"},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    f.engine.on("/assistant/sessions/stop", FakeEngine::data(c.stop_data));
    f.engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "stopped"}}));
    SessionStopArgs args{.id = kA};
    args.target.on = "remote-7";
    auto out = run_session_stop(args, f.context);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->value.get()["previous_status"], c.previous);
    EXPECT_EQ(f.engine.requests_to("/assistant/sessions/stop").back().json()["host_id"], "remote-7");
    EXPECT_EQ(f.engine.requests_to("/assistant/sessions/status").back().json()["host_id"], "remote-7");
  }
  EngineFixture f;
  f.engine.on("/assistant/sessions/stop", FakeEngine::data(nlohmann::json::object()));
  f.engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "running"}}));
  SessionStopArgs args{.id = kA};
  args.target.on = "remote-7";
  auto out = run_session_stop(args, f.context);
  ASSERT_FALSE(out);
  EXPECT_EQ(
      out.error().message,
      "stop outcome could not be verified: remote postcondition was status 'running' instead of stopped");
}

TEST(SessionStop, ArgumentErrorsAndNoEngine) {
  testing::TempDir root;
  struct Case {
    SessionStopArgs args;
    std::string message;
  };
  const Case cases[] = {
      {{.id = kA, .format = "xml"}, "Unknown format 'xml'. Use 'text' or 'json'."},
      {{.id = "  "}, "session ID prefix cannot be empty"},
      {{.id = kA, .wait = {false, 0}}, "--timeout must be positive"},
      {{.id = kA, .target = {"a/b"}},
       "host ID must be nonempty and contain no whitespace, URL scheme, or slash"},
      {{.id = kA, .offline = true, .wait = {true, std::nullopt}},
       "--offline cannot be combined with --on, --wait, or --timeout"},
      {{.id = kA, .offline = true, .wait = {false, 10}},
       "--offline cannot be combined with --on, --wait, or --timeout"},
      {{.id = kA, .offline = true, .target = {"h"}},
       "--offline cannot be combined with --on, --wait, or --timeout"},
  };
  for (const auto& c : cases) {
    auto context = CommandContext::begin(root.str());
    auto out = run_session_stop(c.args, context);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().exit_class, 2);
  }
  auto context = CommandContext::begin(root.str());
  auto out = run_session_stop({.id = kA}, context);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "runtime_not_running");
  EXPECT_EQ(out.error().exit_class, 3);
  EXPECT_TRUE(out.error().message.ends_with("use --offline for saved-status recovery."));
}

TEST(SessionStop, OfflineOutputKeepsTheRecordOrder) {
  testing::TempDir root;
  root.write("work-items/" + kA + ".yaml", record(kA, "running"));
  auto context = CommandContext::begin(root.str());
  auto out = run_session_stop({.id = "1a2b", .format = "json", .offline = true}, context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, "{\n  \"id\": \"" + kA +
                           "\",\n  \"previous_status\": \"running\",\n  \"new_status\": \"stopped\"\n}");
}

TEST(SessionStop, WaitDeadlineWithHeartbeats) {
  ScopedEnv beat("TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "100");
  StopFixture f;
  auto slow = FakeEngine::data({{"stopped", true}});
  slow.delay = 5s;
  f.engine.on("/assistant/sessions/stop", slow);
  f.context.start = std::chrono::steady_clock::now() - 299'500ms;
  auto out = run_session_stop({.id = kA, .wait = {true, std::nullopt}}, f.context);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "timeout");
  EXPECT_EQ(out.error().details->get()["session_id"], kA);
  auto err = f.streams.err();
  EXPECT_NE(err.find(R"("command":"session.stop")"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavrin::cli::commands
