#include "engine/sessions/launch/mcp_capability.hpp"

#include <chrono>
#include <variant>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using namespace std::chrono_literals;
using Outcome = BootstrapConsumeOutcome;

TEST(McpCapabilityRegistry, TokensAuthenticateUntilReplacedOrRevoked) {
  McpCapabilityRegistry registry;
  const auto id = core::Uuid::new_v4();
  const auto first = registry.issue(id, std::nullopt);
  EXPECT_EQ(first.size(), 43u);
  ASSERT_TRUE(registry.authenticate(first));
  EXPECT_EQ(registry.authenticate(first)->work_item_id, id);
  EXPECT_FALSE(registry.authenticate(""));
  EXPECT_FALSE(registry.authenticate(first.substr(0, 42)));

  const auto second = registry.issue(id, std::nullopt);
  EXPECT_FALSE(registry.authenticate(first));
  EXPECT_FALSE(registry.verify_caller(first, id, std::nullopt));
  EXPECT_TRUE(registry.verify_caller(second, id, std::nullopt));

  registry.revoke_work_item(id);
  EXPECT_FALSE(registry.authenticate(second));
}

TEST(McpCapabilityRegistry, VerifyCallerNeedsTheSameSessionAndAssistant) {
  McpCapabilityRegistry registry;
  const auto id = core::Uuid::new_v4();
  const auto other = core::Uuid::new_v4();
  const auto token = registry.issue(id, std::nullopt);
  const std::string refusal =
      "mcp capability token does not authenticate the claimed caller (revoked, expired, or bound to a "
      "different "
      "session)";
  EXPECT_EQ(registry.verify_caller(std::nullopt, id, std::nullopt).error(),
            "missing Authorization: Bearer <mcp_token> header");
  EXPECT_EQ(registry.verify_caller(token, id, std::string("asst")).error(), refusal);
  EXPECT_EQ(registry.verify_caller(token, other, std::nullopt).error(), refusal);
  EXPECT_EQ(registry.verify_caller(std::string(), id, std::nullopt).error(), refusal);
}

class BootstrapTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(1h);
  McpBootstrapRegistry registry_{[this] { return now_; }};
  core::Uuid id_ = core::Uuid::new_v4();
};

TEST_F(BootstrapTest, FreshOnceThenReplayWithAlarm) {
  const auto bootstrap = registry_.issue(id_, std::string("a1"), std::nullopt, false);
  auto first = registry_.consume(bootstrap, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Outcome::Fresh>(first.value));
  EXPECT_EQ(std::get<Outcome::Fresh>(first.value).assistant_id, "a1");

  now_ += 1500ms;
  auto second = registry_.consume(bootstrap, std::nullopt);
  auto* replay = std::get_if<Outcome::Replay>(&second.value);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->proof, "absent");
  EXPECT_FALSE(replay->revoked);
  EXPECT_FALSE(replay->already_alarmed);
  EXPECT_EQ(replay->ms_since_consume, 1500u);
  EXPECT_EQ(replay->mode, RestartProofMode::SingleUse);

  auto third = registry_.consume(bootstrap, std::string("guess"));
  ASSERT_TRUE(std::holds_alternative<Outcome::Replay>(third.value));
  EXPECT_TRUE(std::get<Outcome::Replay>(third.value).already_alarmed);
  EXPECT_EQ(std::get<Outcome::Replay>(third.value).proof, "mismatch");
}

TEST_F(BootstrapTest, ExpiresAfterItsTimeToLive) {
  core::log::ScopedCapture capture;
  const auto kept = registry_.issue(id_, std::nullopt, std::nullopt, false);
  const auto expired = registry_.issue(id_, std::nullopt, std::nullopt, false);
  now_ += 299900ms;
  EXPECT_TRUE(std::holds_alternative<Outcome::Fresh>(registry_.consume(kept, std::nullopt).value));
  now_ += 200ms;
  EXPECT_TRUE(std::holds_alternative<Outcome::Rejected>(registry_.consume(expired, std::nullopt).value));
  EXPECT_TRUE(std::holds_alternative<Outcome::Rejected>(registry_.consume(expired, std::nullopt).value));
  EXPECT_TRUE(capture.contains(core::log::Level::Warn, "expired: issued 300.1s ago, TTL 300s"));
}

TEST_F(BootstrapTest, StrictNeedsTheProofAndStaysPendingWithoutIt) {
  auto [bootstrap, secret] = registry_.issue_with_restart_secret(id_, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<Outcome::Rejected>(registry_.consume(bootstrap, std::nullopt).value));
  EXPECT_TRUE(
      std::holds_alternative<Outcome::Rejected>(registry_.consume(bootstrap, std::string("x")).value));
  EXPECT_TRUE(std::holds_alternative<Outcome::Fresh>(registry_.consume(bootstrap, secret).value));
  // The same proof later authenticates a relaunch of the running session.
  EXPECT_TRUE(std::holds_alternative<Outcome::Restart>(registry_.consume(bootstrap, secret).value));
  registry_.revoke_work_item(id_);
  EXPECT_TRUE(std::holds_alternative<Outcome::RestartStopped>(registry_.consume(bootstrap, secret).value));
}

TEST_F(BootstrapTest, LenientIgnoresAWrongProofAtFirstUse) {
  const auto bootstrap = registry_.issue(id_, std::nullopt, std::string("secret"), false);
  EXPECT_TRUE(
      std::holds_alternative<Outcome::Fresh>(registry_.consume(bootstrap, std::string("wrong")).value));
}

TEST_F(BootstrapTest, StoppedLenientTombstoneReplayKeepsItsAlarmFlagAndIsSweptLater) {
  const auto bootstrap = registry_.issue(id_, std::nullopt, std::string("secret"), false);
  ASSERT_TRUE(std::holds_alternative<Outcome::Fresh>(registry_.consume(bootstrap, std::nullopt).value));
  registry_.revoke_work_item(id_);
  for (int i = 0; i < 2; ++i) {
    auto replay = registry_.consume(bootstrap, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Outcome::Replay>(replay.value));
    EXPECT_TRUE(std::get<Outcome::Replay>(replay.value).revoked);
    EXPECT_FALSE(std::get<Outcome::Replay>(replay.value).already_alarmed);
    EXPECT_EQ(std::get<Outcome::Replay>(replay.value).mode, RestartProofMode::Lenient);
  }
  EXPECT_TRUE(std::holds_alternative<Outcome::RestartStopped>(
      registry_.consume(bootstrap, std::string("secret")).value));
  now_ += 60s;
  EXPECT_FALSE(std::holds_alternative<Outcome::Rejected>(registry_.consume(bootstrap, std::nullopt).value));
  now_ += 1s;
  EXPECT_TRUE(std::holds_alternative<Outcome::Rejected>(registry_.consume(bootstrap, std::nullopt).value));
}

TEST_F(BootstrapTest, RevokeDropsPendingBootstraps) {
  const auto bootstrap = registry_.issue(id_, std::nullopt, std::nullopt, false);
  registry_.revoke_work_item(id_);
  EXPECT_TRUE(std::holds_alternative<Outcome::Rejected>(registry_.consume(bootstrap, std::nullopt).value));
}

TEST(McpReadyRegistry, PingBeforeWaiterIsRememberedAndRemovalClosesWaiters) {
  McpReadyRegistry registry;
  const auto early = core::Uuid::new_v4();
  mark_mcp_ready(registry, early.to_string());
  EXPECT_TRUE(std::holds_alternative<McpReadyRegistry::AlreadyReady>(registry.register_waiter(early)));

  const auto late = core::Uuid::new_v4();
  auto wait = registry.register_waiter(late);
  auto* receiver = std::get_if<core::OneShotReceiver<std::monostate>>(&wait);
  ASSERT_TRUE(receiver);
  registry.mark_ready(late);
  EXPECT_TRUE(receiver->try_recv());

  const auto removed = core::Uuid::new_v4();
  auto pending = registry.register_waiter(removed);
  registry.remove_work_item(removed);
  auto result = std::get<core::OneShotReceiver<std::monostate>>(pending).try_recv();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, core::RecvError::Kind::Closed);

  core::log::ScopedCapture capture;
  mark_mcp_ready(registry, "not-a-uuid");
  EXPECT_TRUE(
      capture.contains(core::log::Level::Warn, "ignoring ready ping with unparseable session id not-a-uuid"));
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
