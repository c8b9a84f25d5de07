#include "engine/agents/provider_usage_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/agents/provider_usage_cache.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using tavrin::testing::ScopedEnv;

class ProviderUsageProbeTest : public testing::AgentTest {
 protected:
  Result<adapters::ProviderUsageSnapshot, std::string> probe(
      std::string_view agent, bool refresh, std::optional<adapters::LiveRefreshReason> live = std::nullopt) {
    return probe_agent_usage(*ctx_, agent, std::nullopt, refresh, live, std::chrono::steady_clock::now());
  }
  ScopedEnv home_{"HOME", (scratch_ / "home").string()};
};

TEST(ProviderUsageSnapshotJson, CommandAndGenericForms) {
  adapters::ProviderUsageSnapshot s;
  s.agent_id = "codex";
  s.provider = "openai";
  s.availability = adapters::UsageAvailability::Available;
  s.checked_at_ms = 9;
  EXPECT_EQ(
      adapters::usage_snapshot_json(s).dump(),
      R"({"agent_id":"codex","provider":"openai","availability":"available","checked_at_ms":9,"limits":[]})");
  EXPECT_EQ(
      adapters::usage_snapshot_value(s).dump(),
      R"({"agent_id":"codex","availability":"available","checked_at_ms":9,"limits":[],"provider":"openai"})");
  s.auth_method = adapters::AuthProbeMethod::ApiKey;
  s.limits.push_back(adapters::UsageLimit{"weekly", 12.5, 10080, std::nullopt, std::nullopt, std::nullopt});
  s.live_refresh = adapters::LiveRefreshOutcome{adapters::LiveRefreshStatus::AlreadyFresh, std::nullopt, 1000,
                                                std::nullopt};
  const auto value = adapters::usage_snapshot_value(s);
  EXPECT_EQ(value["auth_method"], "api_key");
  EXPECT_EQ(value["limits"][0].dump(), R"({"id":"weekly","used_percent":12.5,"window_minutes":10080})");
  EXPECT_EQ(value["live_refresh"].dump(), R"({"fresh_for_ms":1000,"status":"already_fresh"})");
}

TEST(LiveRefreshReasonText, TrimmedAndCaseSensitive) {
  const std::vector<std::pair<std::optional<std::string>, adapters::LiveRefreshReason>> cases = {
      {" focus ", adapters::LiveRefreshReason::Focus},
      {"Focus", adapters::LiveRefreshReason::Scheduled},
      {"periodic", adapters::LiveRefreshReason::Scheduled},
      {"scheduled", adapters::LiveRefreshReason::Scheduled},
      {"  ", adapters::LiveRefreshReason::Manual},
      {std::nullopt, adapters::LiveRefreshReason::Manual},
      {"launch", adapters::LiveRefreshReason::Launch},
  };
  for (const auto& [text, reason] : cases)
    EXPECT_EQ(adapters::parse_live_refresh_reason(text), reason) << text.value_or("-");
}

TEST_F(ProviderUsageProbeTest, UnsupportedHarnessesAreStoredAnnouncedAndServedFromTheCache) {
  auto first = probe("gemini", false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->availability, adapters::UsageAvailability::Unsupported);
  EXPECT_EQ(first->provider, "google");
  EXPECT_EQ(sent_events(), std::vector<std::string>{"provider-usage-updated"});
  auto second = probe("gemini", false);
  EXPECT_EQ(second->checked_at_ms, first->checked_at_ms);
  EXPECT_TRUE(sent_events().empty());
}

TEST_F(ProviderUsageProbeTest, LiveOutcomeBelongsToTheCallOnly) {
  ScopedEnv disabled("TAVRIN_DISABLE_LIVE_USAGE", "1");
  auto live = probe("codex", false, adapters::LiveRefreshReason::Focus);
  ASSERT_TRUE(live) << live.error();
  ASSERT_TRUE(live->live_refresh);
  EXPECT_EQ(live->live_refresh->status, adapters::LiveRefreshStatus::Disabled);
  EXPECT_EQ(live->availability, adapters::UsageAvailability::Unknown);
  EXPECT_EQ(live->unavailable_reason, "no_data");
  auto stored = ctx_->provider_usage_cache->get(engine::harnesses::HarnessAccountKey::system("codex"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->live_refresh);
}

TEST_F(ProviderUsageProbeTest, OnlyAgentsWithALiveSourceAreSwitchedOff) {
  tavrin::testing::write_file(
      paths_.harness_accounts_file,
      "schema_version: 1\naccounts:\n"
      "  - {id: work, agent_id: claude-code, email: a@b, auth_method: oauth, created_at: "
      "'2024-01-01T00:00:00Z'}\n");
  struct Case {
    std::string agent;
    std::optional<std::string> account;
    bool disabled;
    adapters::LiveRefreshStatus status;
  };
  const std::vector<Case> cases = {
      {"codex", std::nullopt, true, adapters::LiveRefreshStatus::Disabled},
      {"claude-code", std::nullopt, true, adapters::LiveRefreshStatus::Disabled},
      {"claude-code", "work", true, adapters::LiveRefreshStatus::Unsupported},
      {"gemini", std::nullopt, true, adapters::LiveRefreshStatus::Unsupported},
      {"gemini", std::nullopt, false, adapters::LiveRefreshStatus::Unsupported},
  };
  for (const auto& c : cases) {
    // Set to the empty text, the switch is on all the same.
    ScopedEnv switch_env("TAVRIN_DISABLE_LIVE_USAGE",
                         c.disabled ? std::optional<std::string>("") : std::nullopt);
    auto snapshot = probe_agent_usage(*ctx_, c.agent, c.account, true, adapters::LiveRefreshReason::Manual,
                                      std::chrono::steady_clock::now());
    ASSERT_TRUE(snapshot) << c.agent << ": " << snapshot.error();
    ASSERT_TRUE(snapshot->live_refresh) << c.agent;
    EXPECT_EQ(snapshot->live_refresh->status, c.status) << c.agent << " " << c.account.value_or("system");
  }
}

TEST_F(ProviderUsageProbeTest, AllAgentsFallBackPerAgent) {
  save_agents([](adapters::AgentsFile& f) {
    f.agents[2].enabled = false;
    adapters::AgentConfig stray = f.agents[0];
    stray.id = "stray";
    f.agents = {f.agents[2], stray, f.agents[0]};
  });
  // claude-code has no usage record yet: "no_data" is stored for it.
  ASSERT_TRUE(probe("claude-code", true));
  tavrin::testing::write_file(scratch_ / "home" / ".claude.json", "{}");
  auto all = probe_usage_for_all_agents(*ctx_, true);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].agent_id, "gemini");
  EXPECT_EQ((*all)[0].availability, adapters::UsageAvailability::Unsupported);
  EXPECT_EQ(adapters::usage_snapshot_value((*all)[1]).size(), 6u);
  EXPECT_EQ((*all)[1].agent_id, "stray");
  EXPECT_EQ((*all)[1].unavailable_reason, "probe_error");
  EXPECT_EQ((*all)[1].provider, "");
  // claude-code failed to read but has a stored snapshot of its own login.
  EXPECT_EQ((*all)[2].agent_id, "claude-code");
  EXPECT_EQ((*all)[2].unavailable_reason, "no_data");
  EXPECT_EQ((*all)[3].agent_id, "codex");
}

TEST_F(ProviderUsageProbeTest, SingleAgentErrors) {
  EXPECT_EQ(probe("nobody", true).error(), "Agent not found: nobody");
  save_agents([](adapters::AgentsFile& f) { f.agents[0].id = "stray"; });
  EXPECT_EQ(probe("stray", true).error(), "Unknown agent: stray");
  tavrin::testing::write_file(scratch_ / "home" / ".claude.json", "{}");
  EXPECT_NE(probe("claude-code", true).error().find("is not available in this build"), std::string::npos);
  EXPECT_EQ(
      probe_agent_usage(*ctx_, "gemini", "work", true, std::nullopt, std::chrono::steady_clock::now())
          .error(),
      "The account requested for this probe (work) cannot be used with this agent. Pick an account that "
      "exists on this host, or use the system login.");
}

}  // namespace
}  // namespace tavrin::engine::agents
