#include "cli/commands/worker_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/support/engine_fixture.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::EngineFixture;
using testing::FakeEngine;
using testing::session_row;

const std::string kRun = "22222222-2222-4222-8222-222222222222";
const std::string kTask = "33333333-3333-4333-8333-333333333333";
const std::string kWorker = "77777777-7777-4777-8777-777777777777";
const std::string kOwner = "11111111-1111-4111-8111-111111111111";

WorkerStartArgs start_args() {
  WorkerStartArgs args;
  args.run = kRun;
  args.task = kTask;
  args.agent = "codex";
  args.project = "44444444-4444-4444-8444-444444444444";
  args.prompt = "Implement the task";
  return args;
}

TEST(WorkerStart, CreatesWithRunAndTask) {
  EngineFixture f;
  f.engine.on("/assistant/sessions/create", FakeEngine::data({{"work_item_id", kWorker}}));
  auto out = run_worker_start(start_args(), f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/create").back().json(),
            (nlohmann::json{{"agent_id", "codex"},
                            {"project_id", "44444444-4444-4444-8444-444444444444"},
                            {"prompt", "Implement the task"},
                            {"run_id", kRun},
                            {"task_id", kTask}}));
  auto own = start_args();
  own.target.on = "host-local";
  ASSERT_TRUE(run_worker_start(own, f.context));
  EXPECT_FALSE(
      f.engine.requests_to("/assistant/sessions/create").back().json().contains("client_operation_id"));
}

TEST(WorkerStart, ChecksAndReplies) {
  testing::TempDir root;
  struct Case {
    std::function<void(WorkerStartArgs&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& a) {
         a.run = "x";
         a.task = "y";
       },
       "invalid run ID: "},
      {[](auto& a) { a.task = "00000000000000000000000000000000"; }, "task ID must not be nil"},
      {[](auto& a) { a.owner = "z"; }, "invalid owner work item ID: "},
      {[](auto& a) { a.agent = " "; }, "agent must not be empty"},
      {[](auto& a) { a.prompt = ""; }, "prompt must not be empty"},
      {[](auto& a) { a.wait.timeout = 0; }, "--timeout must be positive"},
  };
  for (const auto& c : cases) {
    auto args = start_args();
    c.change(args);
    auto context = CommandContext::begin(root.str());
    auto out = run_worker_start(args, context);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message.starts_with(c.message)) << out.error().message;
    EXPECT_EQ(out.error().exit_class, 2);
  }
  EngineFixture f;
  f.engine.on("/assistant/sessions/create", FakeEngine::data({{"work_item_id", 5}}));
  EXPECT_EQ(run_worker_start(start_args(), f.context).error().message, "worker result lacks work_item_id");
  f.engine.on("/assistant/sessions/create", FakeEngine::data({{"work_item_id", "x"}}));
  EXPECT_TRUE(
      run_worker_start(start_args(), f.context).error().message.starts_with("invalid returned worker ID: "));
}

TEST(WorkerShow, SessionAndDispatchesInKeyOrder) {
  EngineFixture f;
  f.list(nlohmann::json::array({session_row(kWorker)}));
  f.engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "running"}}));
  f.engine.on("/orchestration/dispatches/list", FakeEngine::data({{"dispatches", nlohmann::json::array()}}));
  auto out = run_worker_show({.id = "7777"}, f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text,
            "{\n  \"dispatches\": {\n    \"dispatches\": []\n  },\n  \"session\": {\n    \"status\": "
            "\"running\"\n  }\n}");
  EXPECT_EQ(f.engine.requests_to("/orchestration/dispatches/list").back().json(),
            (nlohmann::json{{"child_work_item_id", kWorker}}));
}

TEST(WorkerRead, LocalOnly) {
  EngineFixture f;
  f.engine.on("/assistant/sessions/events", FakeEngine::data({{"events", {1}}}));
  WorkerReadArgs both{.id = kWorker, .limit = 0};
  both.target.on = "host-local";
  EXPECT_EQ(run_worker_read(both, f.context).error().message,
            "worker read is local-only and does not accept --on");
  EXPECT_EQ(run_worker_read({.id = kWorker, .limit = 0}, f.context).error().message,
            "--limit must be positive");
  auto out = run_worker_read({.id = kWorker, .limit = 10}, f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/events").back().json(),
            (nlohmann::json{{"limit", 10}, {"work_item_id", kWorker}}));
}

TEST(WorkerRetry, TakesTheAgentFromTheSource) {
  EngineFixture f;
  f.engine.on("/assistant/sessions/status",
              FakeEngine::data({{"status", "failed"}, {"agent_id", "claude-code"}}));
  f.engine.on("/assistant/sessions/create",
              FakeEngine::data({{"work_item_id", "88888888-8888-4888-8888-888888888888"}}));
  auto out = run_worker_retry({.id = kWorker, .owner = kOwner, .stop_prior = true}, f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/create").back().json(),
            (nlohmann::json{{"agent_id", "claude-code"},
                            {"on_behalf_of_work_item_id", kOwner},
                            {"retry_of_session_id", kWorker},
                            {"retry_stop_prior", true}}));
  ASSERT_TRUE(run_worker_retry({.id = kWorker}, f.context));
  EXPECT_FALSE(f.engine.requests_to("/assistant/sessions/create").back().json().contains("retry_stop_prior"));

  auto prefix = run_worker_retry({.id = "abc"}, f.context);
  ASSERT_FALSE(prefix);
  EXPECT_TRUE(prefix.error().message.starts_with("invalid worker session ID: "));
  WorkerRetryArgs remote{.id = kWorker};
  remote.target.on = "host-local";
  EXPECT_EQ(run_worker_retry(remote, f.context).error().message,
            "worker retry is local-only and does not accept --on");

  f.engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "failed"}}));
  EXPECT_EQ(run_worker_retry({.id = kWorker}, f.context).error().message,
            "retry source status lacks agent_id");
}

}  // namespace
}  // namespace tavrin::cli::commands
