#include "cli/commands/inbox.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/support/engine_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace tavrin::cli::commands {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::FakeEngine;
using testing::ScopedEnv;

const std::string kOwner = "11111111-1111-4111-8111-111111111111";
const std::string kRun = "22222222-2222-4222-8222-222222222222";
const std::string kRec1 = "66666666-6666-4666-8666-666666666666";
const std::string kRec2 = "77777777-7777-4777-8777-777777777777";

InboxCheckArgs run_args() {
  InboxCheckArgs args;
  args.selector.run = kRun;
  return args;
}

TEST(Inbox, ArgumentErrorsComeBeforeAnyContact) {
  struct Case {
    std::function<void(InboxCheckArgs&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& a) { a.wait_ms = 25001; }, "--wait-ms must be between 0 and 25000"},
      {[](auto& a) { a.limit = 0; }, "--limit must be between 1 and 50"},
      {[](auto& a) { a.limit = 51; }, "--limit must be between 1 and 50"},
      {[](auto& a) { a.selector.owner = kOwner; }, "exactly one of --owner or --run is required"},
      {[](auto& a) { a.selector.run.reset(); }, "exactly one of --owner or --run is required"},
      {[](auto& a) { a.selector.run = "nope"; }, ""},
      {[](auto& a) {
         a.ack = {kRec1, "00000000-0000-0000-0000-000000000000"};
       },
       "ack record ID must not be nil"},
      {[](auto& a) { a.types = {"a,,b"}; }, "inbox record type must not be empty"},
      {[](auto& a) { a.types = {"  "}; }, "inbox record type must not be empty"},
  };
  // No engine at all: a usage error proves nothing was contacted.
  testing::TempDir root;
  for (const auto& c : cases) {
    auto args = run_args();
    c.change(args);
    auto context = CommandContext::begin(root.str());
    auto out = check_inbox(args, context, "check");
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().code, "usage");
    EXPECT_EQ(out.error().exit_class, 2);
    if (!c.message.empty()) {
      EXPECT_EQ(out.error().message, c.message);
    }
  }
  auto accepted = run_args();
  accepted.wait_ms = 25000;
  accepted.limit = 50;
  auto context = CommandContext::begin(root.str());
  EXPECT_EQ(check_inbox(accepted, context, "check").error().code, "runtime_not_running");
}

TEST(Inbox, BodiesCarryOnlyWhatWasGiven) {
  EngineFixture f;
  f.engine.on("/assistant/sessions/inbox/check", FakeEngine::data({{"records", nlohmann::json::array()}}));
  auto args = run_args();
  auto out = check_inbox(args, f.context, "check");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/inbox/check").back().body,
            R"({"limit":50,"run_id":")" + kRun + R"(","wait_ms":0})");
  EXPECT_EQ(out->text, "{\n  \"records\": []\n}");

  InboxCheckArgs owner;
  owner.selector.owner = kOwner;
  owner.types = {"a,b", " x "};
  owner.ack = {kRec2, kRec1, kRec2};
  owner.limit = 1;
  ASSERT_TRUE(check_inbox(owner, f.context, "inbox.check"));
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/inbox/check").back().json(),
            (nlohmann::json{{"ack_record_ids", {kRec2, kRec1}},
                            {"kinds", {"a", "b", " x "}},
                            {"limit", 1},
                            {"on_behalf_of_work_item_id", kOwner},
                            {"wait_ms", 0}}));
  EXPECT_TRUE(f.streams.err().empty()) << "no heartbeat without a long poll";
}

TEST(Inbox, LongPollWritesHeartbeats) {
  ScopedEnv beat("TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "100");
  EngineFixture f("engine-host");
  auto reply = FakeEngine::data({{"records", {1}}});
  reply.delay = 350ms;
  f.engine.on("/assistant/sessions/inbox/check", reply);
  auto args = run_args();
  args.wait_ms = 20000;
  auto out = check_inbox(args, f.context, "inbox.check");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->value.get(), (nlohmann::json{{"records", {1}}}));
  auto err = f.streams.err();
  EXPECT_GE(std::count(err.begin(), err.end(), '\n'), 2);
  auto first = nlohmann::json::parse(err.substr(0, err.find('\n')));
  EXPECT_EQ(first["command"], "inbox.check");
  EXPECT_EQ(first["host_id"], "engine-host");
  EXPECT_EQ(first["session_id"], nullptr);
  EXPECT_EQ(first["status"], nullptr);
  EXPECT_EQ(first["id"], f.context.invocation_id.to_string());
}

TEST(Inbox, FailuresAreMapped) {
  EngineFixture f;
  f.engine.on("/assistant/sessions/inbox/check", FakeEngine::error(404, "not_found", "no such run"));
  auto out = check_inbox(run_args(), f.context, "check");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "not_found");
  EXPECT_EQ(out.error().exit_class, 5);
  f.engine.on("/assistant/sessions/inbox/check", FakeEngine::json(200, {{"records", 1}}));
  out = check_inbox(run_args(), f.context, "check");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "runtime success response does not contain data");
}

TEST(Inbox, AckSendsExactIds) {
  EngineFixture f;
  f.engine.on("/assistant/sessions/inbox/ack", FakeEngine::data({{"acked", {kRec1}}}));
  InboxAckArgs args;
  args.selector.owner = kOwner;
  args.record_ids = {kRec1, kRec1};
  auto out = ack_inbox(args, f.context);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(f.engine.requests_to("/assistant/sessions/inbox/ack").back().json(),
            (nlohmann::json{{"on_behalf_of_work_item_id", kOwner}, {"record_ids", {kRec1}}}));
  args.record_ids = {"x"};
  auto bad = ack_inbox(args, f.context);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("invalid record ID: "));
}

TEST(Inbox, SelectorNeedsAnObject) {
  nlohmann::json array = nlohmann::json::array();
  auto applied = apply_inbox_selector(array, core::Uuid::new_v4(), std::nullopt);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().code, "serialization_error");
  EXPECT_EQ(applied.error().message, "inbox request is not an object");
}

}  // namespace
}  // namespace tavrin::cli::commands
