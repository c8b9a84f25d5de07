#include "engine/agents/agent_control.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using nlohmann::json;

class AgentControlTest : public testing::AgentTest {
 protected:
  Result<json, std::string> call(std::string_view subtype, const json& params = json::object()) {
    return handle_agent_control(*ctx_, subtype, params);
  }
};

TEST_F(AgentControlTest, UnknownSubtypesAreRefusedExactly) {
  for (const char* subtype : {"Agent_list", "agent_listx", "", "agent_list "}) {
    EXPECT_EQ(call(subtype).error(), "Unknown agent control subtype: " + std::string(subtype));
  }
}

TEST_F(AgentControlTest, RequiredAndPairedParameters) {
  for (const json& params :
       {json::object(), json{{"agent_id", nullptr}}, json{{"agent_id", 5}}, json{{"agent_id", ""}}}) {
    EXPECT_EQ(call("agent_cli_update", params).error(), "agent_cli_update requires agent_id")
        << params.dump();
  }
  EXPECT_EQ(call("agent_cli_update", {{"agent_id", "gemini-x"}}).error(),
            "agent_cli_update supports only npm-managed built-ins and codex");
  EXPECT_EQ(call("agent_auth_probe", {{"account_id", "work"}}).error(), "account_id requires agent_id");
  EXPECT_EQ(call("agent_usage_probe", {{"account_id", "work"}, {"agent_id", ""}}).error(),
            "account_id requires agent_id");
  // An empty account with no agent probes everyone.
  auto all = call("agent_auth_probe", {{"account_id", ""}, {"finalize_reauth", true}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->at("statuses").size(), 3u);
  EXPECT_EQ(all->at("statuses")[1]["agent_id"], "codex");
  EXPECT_EQ(all->at("statuses")[1]["detail"], "codex CLI not found on host");
  EXPECT_EQ(call("agent_detect").error(), "Agent not found: ");
}

TEST_F(AgentControlTest, AgentListAndUpdateReplyWithTheEnrichedList) {
  auto list = call("agent_list");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->at("items").size(), 3u);
  EXPECT_EQ(list->at("items")[0]["auth_status"], "unknown");
  const auto revision = list->at("revision").get<std::uint64_t>();

  json agent = list->at("items")[1];
  for (const char* key :
       {"cli_binary", "has_cli_path_override", "auth_status", "login_mode", "login_terminal_command",
        "login_probe_pollable", "cli_update", "cli_update_source"}) {
    agent.erase(key);
  }
  agent["name"] = "Remote Codex";
  agent["tool_permissions"] = json{{"bash", "always_deny"}};
  auto updated = call("agent_update", {{"agent", agent}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->at("revision"), revision + 1);
  EXPECT_EQ(updated->at("items")[1]["name"], "Remote Codex");
  const json permissions = updated->at("items")[1]["tool_permissions"];
  EXPECT_EQ(permissions["bash"], "always_deny");
  EXPECT_EQ(permissions["read"], "always_ask");
  EXPECT_EQ(permissions["grep"], "always_ask");
}

TEST_F(AgentControlTest, BadAgentInputIsRefused) {
  EXPECT_EQ(call("agent_update").error(),
            "Invalid agent input: invalid type: null, expected struct AgentConfig");
  json agent = call("agent_list")->at("items")[0];
  agent.erase("tool_permissions");
  EXPECT_EQ(call("agent_update", {{"agent", agent}}).error(),
            "Invalid agent input: missing field `tool_permissions`");
  agent["tool_permissions"] = json{{"bash", "sometimes"}};
  EXPECT_TRUE(call("agent_update", {{"agent", agent}})
                  .error()
                  .starts_with("Invalid agent input: unknown variant `sometimes`"));
}

TEST_F(AgentControlTest, DiscoveryRepliesAreEmptyForHarnessesWithoutIt) {
  EXPECT_EQ(call("agent_list_models", {{"agent_id", "nobody"}})->dump(), R"({"models":[]})");
  EXPECT_EQ(call("agent_list_models", json::array({"agent_id", "codex"}))->dump(), R"({"models":[]})");
  EXPECT_EQ(call("agent_list_models", json("codex"))->dump(), R"({"models":[]})");
  EXPECT_EQ(call("agent_list_modes", {{"agent_id", "claude-code"}})->dump(),
            R"({"current_id":"","modes":[]})");
  EXPECT_EQ(call("agent_list_modes", {{"agent_id", "nobody"}})->dump(), R"({"current_id":"","modes":[]})");
}

TEST_F(AgentControlTest, UpdateCheckRepliesWithStatusObjects) {
  auto one = call("agent_update_check", {{"agent_id", "claude-code"}});
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->at("statuses").size(), 1u);
  const json status = one->at("statuses")[0]["status"];
  EXPECT_EQ(one->at("statuses")[0]["agent_id"], "claude-code");
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(
      status["error"].dump(),
      R"({"code":"latest_version_failed","message":"Could not check the latest stable harness version."})");
  EXPECT_EQ(status["installed_version"], nullptr);
  auto codex = call("agent_update_check", {{"agent_id", "codex"}});
  EXPECT_EQ(codex->at("statuses").size(), 1u);
  EXPECT_EQ(codex->at("statuses")[0]["status"]["error"], nullptr);
  for (const json& params : {json{{"agent_id", ""}}, json{{"agent_id", 7}}}) {
    EXPECT_EQ(call("agent_update_check", params)->at("statuses").size(), 3u);
  }
}

TEST_F(AgentControlTest, UsageProbeReadsLiveAndReason) {
  auto one = call("agent_usage_probe", {{"agent_id", "gemini"}, {"live", true}, {"reason", " focus "}});
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->at("snapshots").size(), 1u);
  EXPECT_TRUE(one->at("snapshots")[0].contains("live_refresh"));
  auto all = call("agent_usage_probe", {{"live", true}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->at("snapshots").size(), 3u);
  for (const auto& snapshot : all->at("snapshots")) EXPECT_FALSE(snapshot.contains("live_refresh"));
}

}  // namespace
}  // namespace tavrin::engine::agents
