#include "cli/connect.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/fake_engine.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::TempDir;

TEST(Connect, RecordsTheEngineHostIdAndLoadsTheCredential) {
  TempDir root;
  FakeEngine engine("host-9");
  engine.publish(root.path(), "cred");
  auto context = CommandContext::begin(root.str());
  auto client = connect_runtime(context);
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(context.host_id, "host-9");
  EXPECT_EQ(client->host_id(), "host-9");
  EXPECT_EQ(client->redact_text("cred"), "[REDACTED]");
}

TEST(Connect, NoEngineIsExitClassThree) {
  TempDir root;
  auto context = CommandContext::begin(root.str());
  auto client = connect_runtime(context);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().code, "runtime_not_running");
  EXPECT_EQ(client.error().exit_class, 3);
  EXPECT_EQ(context.host_id, std::nullopt);
}

TEST(Connect, DeadlineBoundsDiscovery) {
  TempDir root;
  FakeEngine engine;
  engine.publish(root.path());
  commands::WaitProgress::Snapshot details;
  details.host_id = "other";

  // Budget already spent.
  auto context = CommandContext::begin(root.str());
  context.start -= 10s;
  auto spent = connect_runtime_by_deadline(context, {5s, true}, details);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().code, "timeout");
  EXPECT_EQ(spent.error().message, "CLI deadline expired during runtime discovery");
  EXPECT_EQ(spent.error().exit_class, 6);
  EXPECT_EQ(spent.error().details->get()["host_id"], "other");

  // A health request that outlives the deadline.
  auto health =
      FakeEngine::Reply{200, R"({"data":{"host_id":null}})", {{"x-tavrin-engine", "tavrin-engine-mcp/1"}}};
  health.delay = 3s;
  engine.set_health(health);
  auto late = CommandContext::begin(root.str());
  late.start -= 999'800ms;
  auto started = std::chrono::steady_clock::now();
  auto hung = connect_runtime_by_deadline(late, {1000s, true}, details);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message, "CLI deadline expired during runtime discovery");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

  // Without a deadline the plain connect runs, with its own failures.
  TempDir empty;
  auto none = CommandContext::begin(empty.str());
  auto missing = connect_runtime_by_deadline(none, {300s, false}, details);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "runtime_not_running");
}

TEST(Connect, StopRequestFailuresAreWrapped) {
  auto progress = commands::WaitProgress::create("h1");
  progress->set_session_id(*core::Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001"));
  auto http =
      commands::RuntimeError::http("conflict", "busy", 409, core::JsonValue(nlohmann::json{{"a", 1}}), false);
  auto wrapped = wrap_stop_request_failure(http, "stop request failed",
                                           "CLI deadline expired during stop request", *progress);
  EXPECT_EQ(wrapped.code, "conflict");
  EXPECT_EQ(wrapped.message, "stop outcome could not be verified: stop request failed: HTTP 409: busy");
  EXPECT_EQ(wrapped.exit_class, 1);
  EXPECT_EQ(wrapped.details->get(), (nlohmann::json{{"a", 1}}));

  auto timed_out = wrap_stop_request_failure(commands::RuntimeError::timeout(), "stop request failed",
                                             "CLI deadline expired during stop request", *progress);
  EXPECT_EQ(timed_out.code, "timeout");
  EXPECT_EQ(
      timed_out.message,
      "CLI deadline expired during stop request: stop outcome could not be verified: stop request failed: "
      "runtime request timed out");
  EXPECT_EQ(timed_out.exit_class, 6);
  EXPECT_EQ(timed_out.details->get()["session_id"], "1a2b3c4d-0000-4000-8000-000000000001");
  EXPECT_EQ(timed_out.details->get()["host_id"], "h1");
}

}  // namespace
}  // namespace tavrin::cli
