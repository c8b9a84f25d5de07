#include "engine/agents/provider_usage_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/agents/provider_usage_cache.hpp"
#include "engine/testing/agent_fixture.hpp"
#include "tests/support/fixture_programs.hpp"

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
  // claude-code's file holds nothing of use.
  EXPECT_EQ((*all)[2].agent_id, "claude-code");
  EXPECT_EQ((*all)[2].unavailable_reason, "no_data");
  EXPECT_EQ((*all)[3].agent_id, "codex");
}

TEST_F(ProviderUsageProbeTest, SingleAgentErrors) {
  EXPECT_EQ(probe("nobody", true).error(), "Agent not found: nobody");
  save_agents([](adapters::AgentsFile& f) { f.agents[0].id = "stray"; });
  EXPECT_EQ(probe("stray", true).error(), "Unknown agent: stray");
  EXPECT_EQ(
      probe_agent_usage(*ctx_, "gemini", "work", true, std::nullopt, std::chrono::steady_clock::now())
          .error(),
      "The account requested for this probe (work) cannot be used with this agent. Pick an account that "
      "exists on this host, or use the system login.");
}

const nlohmann::json kClaudeState = {
    {"oauthAccount",
     {{"accountUuid", "acc"}, {"emailAddress", "me@example.com"}, {"organizationRateLimitTier", "pro"}}},
    {"cachedUsageUtilization",
     {{"accountUuid", "acc"},
      {"fetchedAtMs", 1700000000000},
      {"utilization", {{"five_hour", {{"utilization", 42}}}, {"seven_day", {{"utilization", 9}}}}}}}};

std::string codex_rollout_line(double used_percent) {
  return nlohmann::json{
             {"timestamp", core::format_rfc3339_z(core::SystemTime(std::chrono::system_clock::now()))},
             {"type", "event_msg"},
             {"payload",
              {{"rate_limits",
                {{"limit_id", "codex"},
                 {"primary", {{"used_percent", used_percent}, {"window_minutes", 300}}},
                 {"plan_type", "pro"}}}}}}
             .dump() +
         "\n";
}

TEST_F(ProviderUsageProbeTest, ReadsTheHarnessesOwnFiles) {
  tavrin::testing::write_file(paths_.harness_accounts_file,
                              "schema_version: 1\naccounts:\n"
                              "  - {id: work, agent_id: claude-code, email: a@b, auth_method: oauth, "
                              "created_at: '2024-01-01T00:00:00Z'}\n"
                              "  - {id: side, agent_id: codex, email: c@d, auth_method: oauth, created_at: "
                              "'2024-01-01T00:00:00Z'}\n");
  const auto accounts = ctx_->harness_accounts->accounts_root();
  tavrin::testing::write_file(scratch_ / "home" / ".claude.json", kClaudeState.dump());
  auto other = kClaudeState;
  other["oauthAccount"]["emailAddress"] = "work@example.com";
  tavrin::testing::write_file(accounts / "claude-code" / "work" / ".claude.json", other.dump());
  const auto day = std::filesystem::path("sessions") / "2025" / "01" / "02";
  tavrin::testing::write_file(scratch_ / "home" / ".codex" / day / "rollout-a.jsonl",
                              codex_rollout_line(12.5));
  tavrin::testing::write_file(accounts / "codex" / "side" / day / "rollout-b.jsonl", codex_rollout_line(60));

  struct Case {
    std::string agent;
    std::optional<std::string> account;
    std::optional<std::string> email;
    std::string first_row;
    double used;
  };
  const std::vector<Case> cases = {
      {"claude-code", std::nullopt, "me@example.com", "session", 42},
      {"claude-code", "work", "work@example.com", "session", 42},
      {"codex", std::nullopt, std::nullopt, "codex", 12.5},
      {"codex", "side", std::nullopt, "codex", 60},
  };
  for (const auto& c : cases) {
    auto snapshot =
        probe_agent_usage(*ctx_, c.agent, c.account, true, std::nullopt, std::chrono::steady_clock::now());
    const std::string name = c.agent + "::" + c.account.value_or("system");
    ASSERT_TRUE(snapshot) << name << ": " << snapshot.error();
    EXPECT_EQ(snapshot->availability, adapters::UsageAvailability::Available) << name;
    EXPECT_EQ(snapshot->account_id, c.account) << name;
    EXPECT_EQ(snapshot->account_email, c.email) << name;
    ASSERT_FALSE(snapshot->limits.empty()) << name;
    EXPECT_EQ(snapshot->limits[0].id, c.first_row) << name;
    EXPECT_DOUBLE_EQ(snapshot->limits[0].used_percent, c.used) << name;
    EXPECT_EQ(snapshot->plan_kind, "pro") << name;
    // What was read is what the cache holds and announced.
    auto stored =
        ctx_->provider_usage_cache->get(engine::harnesses::HarnessAccountKey::make(c.agent, c.account));
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->limits, snapshot->limits) << name;
  }
  EXPECT_EQ(sent_events().size(), 4u);
  EXPECT_EQ(probe("claude-code", false)->source, adapters::UsageSource::ConfigFile);
}

TEST_F(ProviderUsageProbeTest, ATransientReadErrorKeepsRecentFigures) {
  tavrin::testing::write_file(scratch_ / "home" / ".claude.json", kClaudeState.dump());
  auto good = probe("claude-code", true);
  ASSERT_TRUE(good) << good.error();
  tavrin::testing::write_file(scratch_ / "home" / ".claude.json", "{broken");
  auto kept = probe("claude-code", true);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->availability, adapters::UsageAvailability::Available);
  EXPECT_EQ(kept->limits, good->limits);
}

TEST_F(ProviderUsageProbeTest, CodexLiveRefreshAsksTheAppServerAndThenThrottles) {
  tavrin::testing::link_program(bin_, "codex", tavrin::testing::fixture_program("fake-codex"));
  std::filesystem::create_directories(scratch_ / "home");
  auto live = probe("codex", false, adapters::LiveRefreshReason::Manual);
  ASSERT_TRUE(live) << live.error();
  ASSERT_TRUE(live->live_refresh);
  EXPECT_EQ(live->live_refresh->status, adapters::LiveRefreshStatus::Refreshed)
      << live->live_refresh->reason.value_or("");
  ASSERT_FALSE(live->limits.empty());
  EXPECT_DOUBLE_EQ(live->limits[0].used_percent, 42);
  EXPECT_EQ(live->plan_kind, "plus");
  auto stored = ctx_->provider_usage_cache->get(engine::harnesses::HarnessAccountKey::system("codex"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->live_refresh);

  // Just observed: fresh for (almost) five minutes more.
  auto again = probe("codex", true, adapters::LiveRefreshReason::Focus);
  ASSERT_TRUE(again && again->live_refresh);
  EXPECT_EQ(again->live_refresh->status, adapters::LiveRefreshStatus::AlreadyFresh);
  EXPECT_GT(again->live_refresh->fresh_for_ms.value_or(0), 290'000);
  EXPECT_LE(again->live_refresh->fresh_for_ms.value_or(0), 300'000);

  // Another account's figures are old, but the agent's attempt was just made.
  tavrin::testing::write_file(paths_.harness_accounts_file,
                              "schema_version: 1\naccounts:\n"
                              "  - {id: side, agent_id: codex, email: c@d, auth_method: oauth, created_at: "
                              "'2024-01-01T00:00:00Z'}\n");
  std::filesystem::create_directories(ctx_->harness_accounts->accounts_root() / "codex" / "side");
  auto throttled = probe_agent_usage(*ctx_, "codex", "side", true, adapters::LiveRefreshReason::Scheduled,
                                     std::chrono::steady_clock::now());
  ASSERT_TRUE(throttled && throttled->live_refresh) << (throttled ? "" : throttled.error());
  EXPECT_EQ(throttled->live_refresh->status, adapters::LiveRefreshStatus::Throttled);
  EXPECT_GT(throttled->live_refresh->retry_after_ms.value_or(0), 170'000);
  EXPECT_LE(throttled->live_refresh->retry_after_ms.value_or(0), 180'000);
}

TEST_F(ProviderUsageProbeTest, AFailedLiveRefreshLocksTheAgentOut) {
  core::log::LogConfig verbose;
  verbose.filter = "debug";
  verbose.to_stderr = false;
  ASSERT_TRUE(core::log::init(verbose));
  core::log::ScopedCapture logs;
  tavrin::testing::ScopedEnv only_bin("PATH", bin_.string());
  auto failed = probe("codex", true, adapters::LiveRefreshReason::Launch);
  ASSERT_TRUE(failed && failed->live_refresh) << (failed ? "" : failed.error());
  EXPECT_EQ(*failed->live_refresh, (adapters::LiveRefreshOutcome{adapters::LiveRefreshStatus::Failed,
                                                                 1'800'000, std::nullopt, "binary_missing"}));
  // The file read went on all the same.
  EXPECT_EQ(failed->unavailable_reason, "no_data");

  tavrin::testing::link_program(bin_, "codex", tavrin::testing::fixture_program("fake-codex"));
  auto locked = probe("codex", true, adapters::LiveRefreshReason::Manual);
  ASSERT_TRUE(locked && locked->live_refresh);
  EXPECT_EQ(locked->live_refresh->status, adapters::LiveRefreshStatus::LockedOut);
  EXPECT_GT(locked->live_refresh->retry_after_ms.value_or(0), 1'790'000);
  EXPECT_TRUE(logs.contains(core::log::Level::Debug,
                            "live usage refresh (launch) failed for codex::system, locking out: failed"));
  core::log::LogConfig quiet;
  quiet.filter = "warn";
  (void)core::log::init(quiet);
}

TEST_F(ProviderUsageProbeTest, ClaudeFiguresFetchedMomentsAgoAreFresh) {
  auto state = kClaudeState;
  const std::int64_t fetched = core::now_ms() - 100'000;
  state["cachedUsageUtilization"]["fetchedAtMs"] = fetched;
  tavrin::testing::write_file(scratch_ / "home" / ".claude.json", state.dump());
  auto live = probe("claude-code", true, adapters::LiveRefreshReason::Focus);
  ASSERT_TRUE(live && live->live_refresh) << (live ? "" : live.error());
  EXPECT_EQ(live->live_refresh->status, adapters::LiveRefreshStatus::AlreadyFresh);
  EXPECT_GT(live->live_refresh->fresh_for_ms.value_or(0), 190'000);
  EXPECT_LE(live->live_refresh->fresh_for_ms.value_or(0), 200'000);
  EXPECT_EQ(live->provider_fetched_at_ms, fetched);
}

}  // namespace
}  // namespace tavrin::engine::agents
