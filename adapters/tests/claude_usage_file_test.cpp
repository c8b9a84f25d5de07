#include "adapters/claude/claude_usage_file.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::claude {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t k2025 = 1'735'689'600'000;  // 2025-01-01T00:00:00Z

ProviderUsageSnapshot from(const json& document) {
  return claude_usage_from_json("claude-code", "anthropic", document);
}

TEST(ClaudeUsageFile, MissingUnreadableAndMalformedFiles) {
  TempDir home;
  auto missing = read_claude_usage_file("claude-code", "anthropic", home.path());
  EXPECT_EQ(missing.availability, UsageAvailability::Unknown);
  EXPECT_EQ(missing.unavailable_reason, "no_data");
  EXPECT_FALSE(missing.source);
  EXPECT_TRUE(missing.limits.empty());
  EXPECT_EQ(missing.agent_id, "claude-code");
  EXPECT_EQ(missing.provider, "anthropic");
  EXPECT_GT(missing.checked_at_ms, 0);

  write_file(home / ".claude.json", "{not json");
  EXPECT_EQ(read_claude_usage_file("claude-code", "anthropic", home.path()).unavailable_reason, "read_error");

  TempDir other;
  std::filesystem::create_directories(other / ".claude.json");
  EXPECT_EQ(read_claude_usage_file("claude-code", "anthropic", other.path()).unavailable_reason,
            "read_error");
  EXPECT_FALSE(claude_usage_fetched_at(other / ".claude.json"));
}

TEST(ClaudeUsageFile, ReadsTheCurrentLimitsAndTheAccount) {
  TempDir home;
  const json document = {{"oauthAccount",
                          {{"accountUuid", "acc-1"},
                           {"emailAddress", "me@example.com"},
                           {"organizationName", "Org"},
                           {"organizationRateLimitTier", "max_20x"}}},
                         {"cachedUsageUtilization",
                          {{"accountUuid", "acc-1"},
                           {"fetchedAtMs", 1700000000000},
                           {"utilization",
                            {{"limits",
                              {{{"kind", "session"}, {"percent", 12}, {"resets_at", "2025-01-01T00:00:00Z"}},
                               {{"kind", "seven_day_overage_included"}, {"percent", 99}},
                               {{"kind", "bad"}, {"percent", "50"}},
                               {{"kind", "weekly_scoped"},
                                {"percent", 7.5},
                                {"resets_at", "tomorrow"},
                                {"scope", {{"model", {{"id", "opus"}, {"display_name", "Opus"}}}}}}}},
                             // Ignored while the limits list yields rows.
                             {"five_hour", {{"utilization", 80}}}}}}}};
  write_file(home / ".claude.json", document.dump());
  auto snapshot = read_claude_usage_file("claude-code", "anthropic", home.path());
  EXPECT_EQ(snapshot.availability, UsageAvailability::Available);
  EXPECT_FALSE(snapshot.unavailable_reason);
  EXPECT_EQ(snapshot.source, UsageSource::ConfigFile);
  EXPECT_EQ(snapshot.account_email, "me@example.com");
  EXPECT_EQ(snapshot.plan_kind, "max_20x");
  EXPECT_EQ(snapshot.auth_method, UsageAuthMethod::OAuth);
  EXPECT_EQ(snapshot.provider_fetched_at_ms, 1700000000000);
  EXPECT_FALSE(snapshot.account_id);
  ASSERT_EQ(snapshot.limits.size(), 2u);
  EXPECT_EQ(snapshot.limits[0], (UsageLimit{"session", 12, std::nullopt, k2025, std::nullopt, std::nullopt}));
  EXPECT_EQ(snapshot.limits[1],
            (UsageLimit{"weekly_scoped", 7.5, std::nullopt, std::nullopt, "opus", "Opus"}));
  EXPECT_EQ(claude_usage_fetched_at(home / ".claude.json"), 1700000000000);
}

TEST(ClaudeUsageFile, KeyedWindowsWhenTheListGivesNothing) {
  const json windows = {
      {"limits", json::array()},
      {"seven_day_sonnet", {{"utilization", 3}}},
      {"five_hour", {{"utilization", 42}, {"resets_at", "2025-01-01T00:00:00Z"}}},
      {"seven_day", {{"utilization", "high"}}},
      {"seven_day_opus", {{"utilization", 1.5}, {"resets_at", "1969-12-31T23:59:59Z"}}},
  };
  auto snapshot = from({{"cachedUsageUtilization", {{"utilization", windows}, {"fetchedAtMs", 5}}}});
  ASSERT_EQ(snapshot.limits.size(), 3u);
  EXPECT_EQ(snapshot.limits[0], (UsageLimit{"session", 42, std::nullopt, k2025, std::nullopt, std::nullopt}));
  EXPECT_EQ(snapshot.limits[1],
            (UsageLimit{"weekly_scoped", 1.5, std::nullopt, std::nullopt, "opus", std::nullopt}));
  EXPECT_EQ(snapshot.limits[2],
            (UsageLimit{"weekly_scoped", 3, std::nullopt, std::nullopt, "sonnet", std::nullopt}));
  EXPECT_EQ(snapshot.provider_fetched_at_ms, 5);
  EXPECT_EQ(snapshot.availability, UsageAvailability::Available);
  EXPECT_FALSE(snapshot.auth_method);
}

TEST(ClaudeUsageFile, FiguresOfAnotherLoginAndOddFetchTimesAreLeftOut) {
  const json five_hour = {{"five_hour", {{"utilization", 10}}}};
  struct Case {
    std::string name;
    json document;
    std::size_t limits;
    std::optional<std::int64_t> fetched;
    UsageAvailability availability;
  };
  const std::vector<Case> cases = {
      {"other login",
       {{"oauthAccount", {{"accountUuid", "b"}, {"emailAddress", "me@example.com"}}},
        {"cachedUsageUtilization", {{"accountUuid", "a"}, {"fetchedAtMs", 9}, {"utilization", five_hour}}}},
       0,
       std::nullopt,
       UsageAvailability::Available},
      {"no login",
       {{"cachedUsageUtilization", {{"accountUuid", "a"}, {"fetchedAtMs", 9}, {"utilization", five_hour}}}},
       0,
       std::nullopt,
       UsageAvailability::Unknown},
      {"negative fetch time",
       {{"cachedUsageUtilization", {{"fetchedAtMs", -5}, {"utilization", five_hour}}}},
       1,
       std::nullopt,
       UsageAvailability::Available},
      {"fractional fetch time",
       {{"cachedUsageUtilization", {{"fetchedAtMs", 1.5}, {"utilization", five_hour}}}},
       1,
       std::nullopt,
       UsageAvailability::Available},
      {"fetch time without figures",
       {{"cachedUsageUtilization", {{"fetchedAtMs", 9}, {"utilization", json::object()}}}},
       0,
       std::nullopt,
       UsageAvailability::Unknown},
      {"account is text", {{"oauthAccount", "me"}}, 0, std::nullopt, UsageAvailability::Unknown},
      {"not an object", json::array(), 0, std::nullopt, UsageAvailability::Unknown},
  };
  for (const auto& c : cases) {
    auto snapshot = from(c.document);
    EXPECT_EQ(snapshot.limits.size(), c.limits) << c.name;
    EXPECT_EQ(snapshot.provider_fetched_at_ms, c.fetched) << c.name;
    EXPECT_EQ(snapshot.availability, c.availability) << c.name;
    if (c.availability == UsageAvailability::Unknown) {
      EXPECT_EQ(snapshot.unavailable_reason, "no_data") << c.name;
      EXPECT_FALSE(snapshot.source) << c.name;
    }
  }
  // The other login's e-mail still counts.
  EXPECT_EQ(from(cases[0].document).account_email, "me@example.com");
}

}  // namespace
}  // namespace tavrin::adapters::claude
