#include "cli/commands/session_commands.hpp"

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
const std::string kOwner = "11111111-1111-4111-8111-111111111111";

SessionStartArgs start_args() {
  SessionStartArgs args;
  args.agent = "codex";
  args.prompt = "  hi ";
  args.project = "p1";
  return args;
}

TEST(SessionStart, ArgumentChecksInOrder) {
  testing::TempDir root;
  struct Case {
    std::function<void(SessionStartArgs&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& a) {
         a.agent = " ";
         a.prompt = "";
       },
       "agent must not be empty"},
      {[](auto& a) { a.prompt = "   "; }, "prompt must not be empty"},
      {[](auto& a) { a.retry_of_session_id = "00000000-0000-0000-0000-000000000000"; },
       "retry session ID must not be nil"},
      {[](auto& a) { a.project.reset(); }, "--project is required for a fresh session start"},
      {[](auto& a) { a.project = "\t"; }, "project ID must not be empty"},
      {[](auto& a) { a.owner = "x"; }, ""},
      {[](auto& a) { a.task_id = ""; }, "task ID must not be empty"},
      {[](auto& a) {
         a.name = " ";
         a.model = " ";
       },
       "name must not be empty"},
      {[](auto& a) { a.harness_account_id = ""; }, "harness account ID must not be empty"},
      {[](auto& a) { a.wait.timeout = 0; }, "--timeout must be positive"},
      {[](auto& a) { a.target.on = "http://x"; },
       "host ID must be nonempty and contain no whitespace, URL scheme, or slash"},
  };
  for (const auto& c : cases) {
    auto args = start_args();
    c.change(args);
    auto context = CommandContext::begin(root.str());
    auto out = run_session_start(args, context);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().code, "usage");
    if (!c.message.empty()) {
      EXPECT_EQ(out.error().message, c.message);
    }
  }
  // A retry may leave the project to the engine: it gets as far as the engine.
  auto retry = start_args();
  retry.project.reset();
  retry.retry_of_session_id = kA;
  auto context = CommandContext::begin(root.str());
  EXPECT_EQ(run_session_start(retry, context).error().code, "runtime_not_running");
}

TEST(SessionStart, BodiesAndHosts) {
  EngineFixture f;
  f.engine.on("/assistant/sessions/create", FakeEngine::data({{"work_item_id", kA}}));
  auto out = run_session_start(start_args(), f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->value.get(), (nlohmann::json{{"work_item_id", kA}}));
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/create").back().json(),
            (nlohmann::json{{"agent_id", "codex"}, {"project_id", "p1"}, {"prompt", "  hi "}}));

  auto own = start_args();
  own.target.on = "host-local";
  own.auto_worktree = true;
  own.owner = kOwner;
  own.retry_stop_prior = true;
  ASSERT_TRUE(run_session_start(own, f.context));
  auto body = f.engine.requests_to("/assistant/sessions/create").back().json();
  EXPECT_FALSE(body.contains("host_id"));
  EXPECT_FALSE(body.contains("client_operation_id"));
  EXPECT_EQ(body["auto_worktree"], true);
  EXPECT_EQ(body["retry_stop_prior"], true);
  EXPECT_EQ(body["on_behalf_of_work_item_id"], kOwner);

  auto remote = start_args();
  remote.target.on = "host-far";
  ASSERT_TRUE(run_session_start(remote, f.context));
  ASSERT_TRUE(run_session_start(remote, f.context));
  auto creates = f.engine.requests_to("/assistant/sessions/create");
  auto first = creates[creates.size() - 2].json();
  auto second = creates.back().json();
  EXPECT_EQ(first["host_id"], "host-far");
  ASSERT_TRUE(first.contains("client_operation_id"));
  EXPECT_NE(first["client_operation_id"], second["client_operation_id"]);
}

TEST(SessionMutations, ChecksAndRequests) {
  EngineFixture f;
  f.list(nlohmann::json::array({session_row(kA)}));
  f.engine.on("/assistant/sessions/send-message", FakeEngine::data({{"queued", true}}));
  auto blank = run_session_send({.id = "", .text = ""}, f.context);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "text must not be empty");
  auto blank_mode = run_session_send({.id = "1a", .text = "x", .collaboration_mode = " "}, f.context);
  EXPECT_EQ(blank_mode.error().message, "collaboration mode must not be empty");
  auto blank_id = run_session_interrupt({.id = " "}, f.context);
  EXPECT_EQ(blank_id.error().message, "session ID must not be empty");

  auto out = run_session_send({.id = "1a2b", .text = "-v is broken"}, f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, "{\n  \"queued\": true\n}");
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/send-message").back().json(),
            (nlohmann::json{{"text", "-v is broken"}, {"work_item_id", kA}}));
}

TEST(SessionStatus, ReadOrWait) {
  ScopedEnv poll("TAVRIN_CLI_POLL_INTERVAL_MS", "100");
  ScopedEnv beat("TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "100");
  EngineFixture f;
  f.list(nlohmann::json::array({session_row(kA)}));
  auto calls = std::make_shared<std::atomic<int>>(0);
  f.engine.on("/assistant/sessions/status", [calls](const FakeEngine::Request&) {
    return FakeEngine::data({{"status", ++*calls < 4 ? "running" : "ready"}});
  });
  auto read = run_session_status({.id = "1a2b"}, f.context);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->value.get()["status"], "running");

  auto waited = run_session_status({.id = kA, .wait = {true, std::nullopt}}, f.context);
  ASSERT_TRUE(waited) << waited.error().display();
  EXPECT_EQ(waited->value.get()["status"], "ready");
  auto err = f.streams.err();
  EXPECT_NE(err.find(R"("command":"session.status")"), std::string::npos) << err;
  EXPECT_NE(err.find(R"("session_id":")" + kA), std::string::npos) << err;
}

TEST(SessionStatus, ATimeoutBoundsTheRead) {
  EngineFixture f;
  auto slow = FakeEngine::data({{"status", "running"}});
  slow.delay = 3s;
  f.engine.on("/assistant/sessions/status", slow);
  f.context.start = std::chrono::steady_clock::now() - 4800ms;
  auto out = run_session_status({.id = kA, .wait = {false, 5}}, f.context);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "CLI deadline expired while reading session status");
  EXPECT_EQ(out.error().details->get()["session_id"], kA);
}

TEST(SessionEvents, LocalPagesOnly) {
  EngineFixture f;
  f.list(nlohmann::json::array({session_row(kA)}));
  f.engine.on("/assistant/sessions/events", FakeEngine::data({{"events", nlohmann::json::array()}}));
  auto refused = run_session_events({.id = kA, .limit = 0, .on = "h"}, f.context);
  EXPECT_EQ(refused.error().message, "session events are local-only and do not accept --on");
  EXPECT_EQ(run_session_events({.id = kA, .timeout = 3}, f.context).error().message,
            "session events do not support --wait or --timeout");
  EXPECT_EQ(run_session_events({.id = kA, .limit = 0}, f.context).error().message,
            "--limit must be positive");

  auto out = run_session_events({.id = "1A2B", .before_offset = 7, .limit = 500}, f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/events").back().json(),
            (nlohmann::json{{"before_offset", 7}, {"limit", 500}, {"work_item_id", kA}}));
}

}  // namespace
}  // namespace tavrin::cli::commands
