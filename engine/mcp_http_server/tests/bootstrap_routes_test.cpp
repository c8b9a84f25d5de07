#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

class BootstrapRoutesTest : public McpServerTest {
 protected:
  HttpResponse exchange(const std::string& bootstrap, std::optional<std::string> proof = std::nullopt) {
    nlohmann::json body{{"bootstrap", bootstrap}};
    if (proof) body["restart_secret"] = *proof;
    return post("/internal/mcp/exchange-bootstrap", body.dump());
  }
};

TEST_F(BootstrapRoutesTest, SingleUseExchangeThenReplayAlarmRevokesTheCapability) {
  const auto id = core::Uuid::new_v4();
  const auto spawn = mcp_config::mcp_spawn_config_path(paths_.root, id.to_string());
  ASSERT_TRUE(mcp_config::write_mcp_spawn_config(spawn, "/bin/tavrin-mcp", {"--port=1"}, std::nullopt, {}));
  const auto bootstrap = server_->bootstraps->issue(id, std::nullopt, std::nullopt, false);

  auto first = exchange(bootstrap);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string token = first.json()["data"]["token"];
  EXPECT_TRUE(server_->capabilities->authenticate(token));
  EXPECT_FALSE(std::filesystem::exists(spawn));

  core::log::ScopedCapture capture;
  auto replay = exchange(bootstrap);
  EXPECT_EQ(replay.status, 403);
  EXPECT_EQ(replay.json()["error"],
            "forbidden: mcp bootstrap was already consumed (race detected); issued capability has been "
            "revoked and the "
            "session is being stopped");
  EXPECT_FALSE(server_->capabilities->authenticate(token));
  EXPECT_TRUE(capture.contains(core::log::Level::Error, "SECURITY ALARM - duplicate exchange"));

  auto again = exchange(bootstrap);
  EXPECT_EQ(
      again.json()["error"],
      "forbidden: mcp bootstrap was already consumed (race detected); the session was already stopped and "
      "nothing was granted");
  EXPECT_FALSE(std::filesystem::exists(paths_.audit / "global.jsonl"));

  // A replay against a session that had already stopped is audited.
  const auto stopped = core::Uuid::new_v4();
  const auto used = server_->bootstraps->issue(stopped, std::nullopt, std::nullopt, false);
  ASSERT_EQ(exchange(used).status, 200);
  server_->capabilities->revoke_work_item(stopped);
  server_->bootstraps->revoke_work_item(stopped);
  EXPECT_EQ(exchange(used).status, 403);
  auto audit = core::read_file(paths_.audit / "global.jsonl");
  ASSERT_TRUE(audit);
  EXPECT_NE(audit->find(R"("event":"mcp_bootstrap_replay")"), std::string::npos);

  auto unknown = exchange("not-a-bootstrap");
  EXPECT_EQ(unknown.json()["error"], "forbidden: mcp bootstrap unknown, revoked, or expired");
  EXPECT_EQ(post("/internal/mcp/exchange-bootstrap", "{}").json()["error"],
            "missing field `bootstrap` at line 1 column 2");
}

TEST_F(BootstrapRoutesTest, RestartProofRotatesTheCapabilityUntilTheSessionStops) {
  const auto id = core::Uuid::new_v4();
  auto [bootstrap, secret] = server_->bootstraps->issue_with_restart_secret(id, std::string("asst"));
  EXPECT_EQ(exchange(bootstrap).status, 403);
  const std::string first = exchange(bootstrap, secret).json()["data"]["token"];
  const std::string second = exchange(bootstrap, secret).json()["data"]["token"];
  EXPECT_NE(first, second);
  EXPECT_FALSE(server_->capabilities->authenticate(first));
  EXPECT_EQ(server_->capabilities->authenticate(second)->assistant_id, "asst");
  server_->capabilities->revoke_work_item(id);
  server_->bootstraps->revoke_work_item(id);
  EXPECT_EQ(exchange(bootstrap, secret).json()["error"], "forbidden: session stopped");
}

TEST_F(BootstrapRoutesTest, ReadyPingReleasesTheWaiter) {
  const auto id = core::Uuid::new_v4();
  const std::string token = server_->capabilities->issue(id, std::nullopt);
  auto wait = server_->ready->register_waiter(id);
  auto response = post("/internal/mcp/ready", nlohmann::json{{"session_id", id.to_string()}}.dump(), token);
  EXPECT_EQ(response.body, R"({"data":{"ok":true}})");
  EXPECT_TRUE(std::get<core::OneShotReceiver<std::monostate>>(wait).try_recv());
}

TEST_F(BootstrapRoutesTest, ReadyPingNeedsTheCapabilityOfItsSessionAndStoresNothingOtherwise) {
  const auto id = core::Uuid::new_v4();
  const auto other = core::Uuid::new_v4();
  const std::string token = server_->capabilities->issue(id, std::nullopt);
  const std::string other_token = server_->capabilities->issue(other, std::nullopt);
  const auto ping = [](const core::Uuid& session) {
    return nlohmann::json{{"session_id", session.to_string()}}.dump();
  };
  const std::string forged_id = "x\nINFO forged " + std::string(300000, 'y');
  struct Case {
    std::string body;
    std::optional<std::string> token;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {ping(id), std::nullopt, 401, "unauthorized"},
      {ping(id), std::string("not-a-token"), 401, "unauthorized"},
      {ping(id), other_token, 403, "forbidden"},
      {nlohmann::json{{"session_id", "garbage"}}.dump(), token, 400, "invalid_session_id"},
      {ping(core::Uuid::new_v4()), token, 403, "forbidden"},
  };
  for (const auto& c : cases) {
    auto response = post("/internal/mcp/ready", c.body, c.token);
    EXPECT_EQ(response.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(response.json()["code"], c.code) << c.body.substr(0, 80);
  }
  // None of them marked the session ready: a waiter still waits.
  EXPECT_TRUE(
      std::holds_alternative<core::OneShotReceiver<std::monostate>>(server_->ready->register_waiter(id)));

  // A huge id is refused before its body is read, unauthenticated or not, and never logged whole.
  core::log::ScopedCapture capture;
  const std::string huge = nlohmann::json{{"session_id", forged_id}}.dump();
  EXPECT_EQ(post("/internal/mcp/ready", huge).status, 413);
  EXPECT_EQ(post("/internal/mcp/ready", huge, token).status, 413);
  const std::string small = nlohmann::json{{"session_id", forged_id.substr(0, 1000)}}.dump();
  EXPECT_EQ(post("/internal/mcp/ready", small, token).status, 400);
  for (const auto& line : capture.lines()) {
    EXPECT_LT(line.message.size(), 1000u);
    EXPECT_EQ(line.message.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(capture.contains(core::log::Level::Warn, "x\\nINFO forged yyy"));
}

}  // namespace
}  // namespace tavrin::engine::testing
