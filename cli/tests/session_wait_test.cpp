#include "cli/commands/session_wait.hpp"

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

const core::Uuid kSession = *core::Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");

// Answers the status route with the given statuses in turn (the last repeats).
void script_statuses(FakeEngine& engine, std::vector<nlohmann::json> data) {
  auto calls = std::make_shared<std::atomic<std::size_t>>(0);
  engine.on("/assistant/sessions/status", [data, calls](const FakeEngine::Request&) {
    auto i = std::min(calls->fetch_add(1), data.size() - 1);
    return FakeEngine::data(data[i]);
  });
}

TEST(SessionWait, StatusClassification) {
  for (auto s : {"ready", "failed", "stopped", "completed", "interrupted"})
    EXPECT_EQ(classify_status(s), Settlement::Settled);
  for (auto s : {"running", "waiting", "paused"}) EXPECT_EQ(classify_status(s), Settlement::Polling);
  for (auto s : {"archived", "Ready", ""}) EXPECT_EQ(classify_status(s), Settlement::Unknown);
}

TEST(SessionWait, ReturnsTheFirstSettledReply) {
  ScopedEnv poll("TAVRIN_CLI_POLL_INTERVAL_MS", "100");
  EngineFixture f;
  auto client = f.client();
  script_statuses(f.engine, {{{"status", "running"}},
                             {{"status", "paused"}},
                             {{"status", "waiting"}},
                             {{"status", "interrupted"}, {"n", 4}}});
  auto progress = WaitProgress::create("h");
  auto started = std::chrono::steady_clock::now();
  auto data = wait_for_session(started + 10s, client, *progress, kSession, "h");
  ASSERT_TRUE(data) << data.error().display();
  EXPECT_EQ((*data)["n"], 4);
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/status").size(), 4u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/status")[0].json(),
            (nlohmann::json{{"host_id", "h"}, {"session_id", kSession.to_string()}}));
  EXPECT_EQ(progress->snapshot().last_status, "interrupted");
}

TEST(SessionWait, ReadyEndsAtOnce) {
  EngineFixture f;
  auto client = f.client();
  script_statuses(f.engine, {{{"status", "ready"}}});
  auto progress = WaitProgress::create(std::nullopt);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_session(started + 10s, client, *progress, kSession, std::nullopt));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/status").size(), 1u);
}

TEST(SessionWait, BadRepliesFail) {
  struct Case {
    FakeEngine::Reply reply;
    std::string message;
  };
  const Case cases[] = {
      {FakeEngine::data({{"status", "archived"}}), "unknown session lifecycle status 'archived'"},
      {FakeEngine::data(nlohmann::json::array()), "session status response lacks status"},
      {FakeEngine::data({{"status", 1}}), "session status response lacks status"},
      {FakeEngine::json(200, {{"status", "ready"}}), "runtime success response does not contain data"},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    auto client = f.client();
    f.engine.on("/assistant/sessions/status", c.reply);
    auto progress = WaitProgress::create(std::nullopt);
    auto data =
        wait_for_session(std::chrono::steady_clock::now() + 10s, client, *progress, kSession, std::nullopt);
    ASSERT_FALSE(data) << c.message;
    EXPECT_EQ(data.error().code, "invalid_response");
    EXPECT_EQ(data.error().message, c.message);
  }
}

TEST(SessionWait, DeadlinesEndTheWait) {
  ScopedEnv poll("TAVRIN_CLI_POLL_INTERVAL_MS", "100");
  EngineFixture f;
  auto client = f.client();
  auto progress = WaitProgress::create("h");
  progress->set_session_id(kSession);

  // Already passed: nothing is sent.
  auto passed =
      wait_for_session(std::chrono::steady_clock::now() - 1ms, client, *progress, kSession, std::nullopt);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().message, "CLI deadline expired while waiting for session");
  EXPECT_TRUE(f.engine.requests_to("/assistant/sessions/status").empty());

  // Never settles: the deadline falls between two reads.
  script_statuses(f.engine, {{{"status", "running"}}});
  auto never =
      wait_for_session(std::chrono::steady_clock::now() + 800ms, client, *progress, kSession, std::nullopt);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message, "CLI deadline expired while waiting for session");
  EXPECT_EQ(never.error().details->get()["last_snapshot"], (nlohmann::json{{"status", "running"}}));
  EXPECT_EQ(never.error().details->get()["session_id"], kSession.to_string());

  // A read that hangs past a near deadline.
  auto slow = FakeEngine::data({{"status", "running"}});
  slow.delay = 3s;
  f.engine.on("/assistant/sessions/status", slow);
  auto hung =
      wait_for_session(std::chrono::steady_clock::now() + 150ms, client, *progress, kSession, std::nullopt);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message, "CLI deadline expired while reading session status");
  EXPECT_EQ(hung.error().exit_class, 6);
}

}  // namespace
}  // namespace tavrin::cli::commands
