#include "cli/commands/session_requests.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/support/engine_fixture.hpp"

namespace tavrin::cli::commands {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::FakeEngine;
using testing::session_row;

const std::string kA = "1a2b3c4d-0000-4000-8000-00000000000a";

RequestTiming no_deadline() {
  return RequestTiming{std::nullopt, false, std::chrono::steady_clock::now() + 300s};
}

TEST(CreateBody, OptionalKeysAreLeftOut) {
  SessionCreateRequest request{.agent_id = "codex", .project_id = "p1", .prompt = "hi"};
  EXPECT_EQ(prepare_create_body(request, std::nullopt).value(),
            (nlohmann::json{{"agent_id", "codex"}, {"project_id", "p1"}, {"prompt", "hi"}}));
  request.auto_worktree = true;
  request.retry_of_session_id = *core::Uuid::parse(kA);
  request.retry_stop_prior = true;
  request.host_id = "h2";
  request.client_operation_id = *core::Uuid::parse("33333333-3333-4333-8333-333333333333");
  auto owner = core::Uuid::parse("11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(
      core::dump_json(prepare_create_body(request, *owner).value()),
      R"({"agent_id":"codex","auto_worktree":true,"client_operation_id":"33333333-3333-4333-8333-333333333333",)"
      R"("host_id":"h2","on_behalf_of_work_item_id":"11111111-1111-4111-8111-111111111111","project_id":"p1",)"
      R"("prompt":"hi","retry_of_session_id":")" +
          kA + R"(","retry_stop_prior":true})");
}

TEST(Create, ReadsTheNewIdAndWaits) {
  EngineFixture f;
  auto client = f.client();
  f.engine.on("/assistant/sessions/create", FakeEngine::data({{"work_item_id", kA}}));
  f.engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "ready"}}));
  auto progress = WaitProgress::create(std::nullopt);
  auto timing = no_deadline();
  timing.wait = true;
  auto data = create_session_request(client, *progress, timing, {{"agent_id", "a"}}, std::nullopt);
  ASSERT_TRUE(data) << data.error().display();
  EXPECT_EQ((*data)["wait"]["status"], "ready");
  EXPECT_EQ((*data)["wait"]["session_id"], kA);
  EXPECT_EQ(progress->snapshot().session_id->to_string(), kA);
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/status").back().json()["session_id"], kA);
}

TEST(Create, BadRepliesFail) {
  struct Case {
    nlohmann::json data;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {{{"work_item_id", 5}}, "invalid_response", "create result lacks work_item_id"},
      {"text", "invalid_response", "create result lacks work_item_id"},
      {{{"work_item_id", "00000000-0000-0000-0000-000000000000"}},
       "usage",
       "returned work item ID must not be nil"},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    auto client = f.client();
    f.engine.on("/assistant/sessions/create", FakeEngine::data(c.data));
    auto progress = WaitProgress::create(std::nullopt);
    auto data =
        create_session_request(client, *progress, no_deadline(), nlohmann::json::object(), std::nullopt);
    ASSERT_FALSE(data) << c.message;
    EXPECT_EQ(data.error().code, c.code);
    EXPECT_EQ(data.error().message, c.message);
  }
}

TEST(Create, DeadlinesBoundTheRequest) {
  EngineFixture f;
  auto client = f.client();
  auto slow = FakeEngine::data({{"work_item_id", kA}});
  slow.delay = 3s;
  f.engine.on("/assistant/sessions/create", slow);
  auto progress = WaitProgress::create("h");
  RequestTiming passed{std::chrono::steady_clock::now() - 1ms};
  auto spent = create_session_request(client, *progress, passed, nlohmann::json::object(), std::nullopt);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().message, "CLI deadline expired");
  EXPECT_TRUE(f.engine.requests_to("/assistant/sessions/create").empty());

  RequestTiming near{std::chrono::steady_clock::now() + 150ms};
  auto late = create_session_request(client, *progress, near, nlohmann::json::object(), std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "CLI deadline expired during session creation");
  EXPECT_EQ(late.error().details->get()["host_id"], "h");
}

TEST(Mutations, ResolveThenSendTheirRecords) {
  EngineFixture f;
  auto client = f.client();
  f.list(nlohmann::json::array({session_row(kA)}));
  f.engine.on("/assistant/sessions/send-message", FakeEngine::data({{"accepted", true}}));
  f.engine.on("/assistant/sessions/steer", FakeEngine::data("ok"));
  f.engine.on("/assistant/sessions/interrupt", FakeEngine::data(nullptr));
  auto progress = WaitProgress::create(std::nullopt);

  auto sent = send_message_request(client, *progress, no_deadline(), {"1a2b"}, "-v is broken", std::nullopt);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/send-message").back().json(),
            (nlohmann::json{{"text", "-v is broken"}, {"work_item_id", kA}}));
  EXPECT_EQ(progress->snapshot().session_id->to_string(), kA);

  ASSERT_TRUE(send_message_request(client, *progress, no_deadline(), {kA, "h9"}, "t", "plan"));
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/send-message").back().json(),
            (nlohmann::json{
                {"collaboration_mode", "plan"}, {"host_id", "h9"}, {"text", "t"}, {"work_item_id", kA}}));

  EXPECT_EQ(steer_request(client, *progress, no_deadline(), {kA}, "go").value(), "ok");
  ASSERT_TRUE(interrupt_request(client, *progress, no_deadline(), {kA}));
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/interrupt").back().body,
            R"({"work_item_id":")" + kA + R"("})");

  auto prefix_remote = interrupt_request(client, *progress, no_deadline(), {"1a2b", "h9"});
  ASSERT_FALSE(prefix_remote);
  EXPECT_TRUE(prefix_remote.error().message.starts_with("invalid remote session ID"));
}

TEST(Mutations, WaitNeedsAnObjectResult) {
  EngineFixture f;
  auto client = f.client();
  f.engine.on("/assistant/sessions/steer", FakeEngine::data("queued"));
  f.engine.on("/assistant/sessions/status", FakeEngine::data({{"status", "ready"}}));
  auto progress = WaitProgress::create(std::nullopt);
  auto timing = no_deadline();
  timing.wait = true;
  auto result = steer_request(client, *progress, timing, {kA}, "go");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "mutation result is not an object");
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/status").size(), 1u) << "the wait ran first";
}

TEST(Mutations, TimeoutOfTheRequest) {
  EngineFixture f;
  auto client = f.client();
  auto slow = FakeEngine::data(1);
  slow.delay = 3s;
  f.engine.on("/assistant/sessions/interrupt", slow);
  auto progress = WaitProgress::create(std::nullopt);
  auto result = interrupt_request(client, *progress, no_deadline(), {kA, std::nullopt, 150ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "CLI deadline expired during session mutation");
  EXPECT_EQ(result.error().details->get()["session_id"], kA);
}

}  // namespace
}  // namespace tavrin::cli::commands
