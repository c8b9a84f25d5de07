#include "engine/agents/canonical_agent_list.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/agents/auth_status_cache.hpp"
#include "engine/agents/handshake_cache.hpp"
#include "engine/agents/provider_usage_cache.hpp"
#include "engine/cloud/process_boot_id.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CanonicalAgentListTest : public testing::AgentTest {};

TEST_F(CanonicalAgentListTest, AnEmptyListHasOnlyItsHeader) {
  CanonicalAgentList list{7, "boot", {}};
  json value = list.serialize().value();
  EXPECT_EQ(value.dump(), R"({"boot_id":"boot","items":[],"revision":7})");
  enrich_agent_list(*ctx_, value);
  EXPECT_EQ(value.dump(), R"({"boot_id":"boot","items":[],"revision":7})");
}

TEST_F(CanonicalAgentListTest, ItemsCarryEveryKeyAndTheEnrichment) {
  auto entries = adapters::default_agents_file(*registry_).agents;
  entries[0].cli_path = "";
  entries[1].tool_permissions.edit = adapters::PermissionDefault::AlwaysDeny;
  adapters::AgentConfig stray = entries[2];
  stray.id = "stray";
  entries.push_back(stray);
  json value = CanonicalAgentList{1, "b", entries}.serialize().value();
  const json& claude_plain = value["items"][0];
  EXPECT_EQ(claude_plain["validated_at"], nullptr);
  EXPECT_EQ(claude_plain["cli_path"], "");
  EXPECT_EQ(claude_plain["tool_permissions"]["read"], "always_allow");
  EXPECT_EQ(claude_plain["tool_permissions"]["bash"], "always_ask");
  EXPECT_EQ(value["items"][1]["tool_permissions"]["edit"], "always_deny");
  EXPECT_EQ(claude_plain.size(), 15u);

  enrich_agent_list(*ctx_, value);
  const json& claude = value["items"][0];
  EXPECT_EQ(claude["cli_binary"], "claude");
  EXPECT_EQ(claude["has_cli_path_override"], true);
  EXPECT_EQ(value["items"][1]["has_cli_path_override"], false);
  EXPECT_EQ(claude["auth_status"], "unknown");
  EXPECT_FALSE(claude.contains("auth_checked_at"));
  EXPECT_EQ(claude["login_mode"], "guided");
  EXPECT_EQ(value["items"][2]["login_mode"], "terminal");
  EXPECT_EQ(claude["cli_update"]["state"], "unknown");
  EXPECT_EQ(claude["cli_update_source"],
            json::parse(R"({"kind":"npm","package":"@anthropic-ai/claude-code"})"));
  EXPECT_EQ(value["items"][3]["cli_binary"], nullptr);
  EXPECT_EQ(value["items"][3]["login_mode"], "none");
}

TEST_F(CanonicalAgentListTest, OwnLoginStatusShowsWhileFresh) {
  std::chrono::steady_clock::time_point now{1h};
  ctx_->auth_status_cache = std::make_shared<engine::agents::AuthStatusCache>([&] { return now; });
  ctx_->auth_status_cache->insert(engine::harnesses::HarnessAccountKey::system("codex"),
                                  {std::nullopt, 1234, std::nullopt, engine::agents::AuthStatus::LoggedOut});
  ctx_->auth_status_cache->insert(
      engine::harnesses::HarnessAccountKey::make("claude-code", "work"),
      {std::nullopt, 99, std::nullopt, engine::agents::AuthStatus::Authenticated});
  auto value =
      CanonicalAgentList{1, "b", adapters::default_agents_file(*registry_).agents}.serialize().value();
  now += 299s;
  enrich_agent_list(*ctx_, value);
  EXPECT_EQ(value["items"][1]["auth_status"], "logged_out");
  EXPECT_EQ(value["items"][1]["auth_checked_at"], 1234);
  EXPECT_EQ(value["items"][0]["auth_status"], "unknown");
  now += 2s;
  enrich_agent_list(*ctx_, value);
  EXPECT_EQ(value["items"][1]["auth_status"], "unknown");
  EXPECT_FALSE(value["items"][1].contains("auth_checked_at"));
}

TEST_F(CanonicalAgentListTest, AnnouncementsRaiseTheRevisionDropCachesAndPublish) {
  ctx_->handshake_cache->insert("codex", "/x", AgentDetectResult{});
  ctx_->handshake_cache->insert("gemini", "/y", AgentDetectResult{});
  ctx_->auth_status_cache->insert(engine::harnesses::HarnessAccountKey::system("codex"), {});
  const auto start = ctx_->agents_revision->load();
  auto entries = adapters::default_agents_file(*registry_).agents;
  auto first = announce_agents_changed(*ctx_, entries, "codex", ctx_->agents_file_lock->lock());
  auto second = announce_agents_changed(*ctx_, entries, "codex", ctx_->agents_file_lock->lock());
  EXPECT_EQ(first.revision, start + 1);
  EXPECT_EQ(second.revision, start + 2);
  EXPECT_EQ(first.boot_id, cloud::process_boot_id());
  EXPECT_EQ(second.boot_id, first.boot_id);
  EXPECT_TRUE(ctx_->agents_file_lock->try_lock());
  EXPECT_FALSE(ctx_->handshake_cache->get_fresh("codex", "/x"));
  EXPECT_TRUE(ctx_->handshake_cache->get_fresh("gemini", "/y"));
  EXPECT_FALSE(ctx_->auth_status_cache->peek(engine::harnesses::HarnessAccountKey::system("codex")));

  auto event = events_.try_recv();
  ASSERT_TRUE(event);
  const auto* updated = std::get_if<cloud::AgentsUpdated>(&*event);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->payload->at("revision"), start + 1);
  EXPECT_EQ(updated->payload->at("items").size(), 3u);
  EXPECT_EQ(updated->payload->at("items")[0]["auth_status"], "unknown");
}

}  // namespace
}  // namespace tavrin::engine::agents
