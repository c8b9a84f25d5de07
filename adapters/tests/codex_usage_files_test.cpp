#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/codex/codex_account.hpp"
#include "adapters/codex/rate_limits_probe.hpp"
#include "core/token.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::codex {
namespace {

using adapters::UsageAvailability;
using adapters::UsageSource;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

std::string id_token(const json& claims) {
  return "e30." + core::base64_encode(claims.dump(), core::Base64::UrlSafeNoPad) + ".sig";
}

std::string rate_line(std::string_view timestamp, const json& limits) {
  return json({{"timestamp", timestamp}, {"type", "event_msg"}, {"payload", {{"rate_limits", limits}}}})
             .dump() +
         "\n";
}

const json kLimits = {
    {"limit_id", "codex"},
    {"primary", {{"used_percent", 12.5}, {"window_minutes", 300}, {"resets_at", 1700000000}}},
    {"plan_type", "pro"}};

void touch(const fs::path& file, int seconds_ago) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(CodexAccount, ReadsTheIdTokenOrTheApiKey) {
  using adapters::codex::CodexAccount;
  using adapters::codex::read_codex_account;
  const json token = {
      {"tokens",
       {{"id_token", id_token({{"email", "me@example.com"},
                               {"https://api.openai.com/auth", {{"chatgpt_plan_type", "plus"}}}})}}}};
  EXPECT_EQ(read_codex_account(token), (CodexAccount{CodexAccount::Token{"me@example.com", "plus"}}));
  EXPECT_EQ(read_codex_account(json{{"OPENAI_API_KEY", "sk-1"}}), (CodexAccount{CodexAccount::ApiKey{}}));
  EXPECT_EQ(read_codex_account(json{{"OPENAI_API_KEY", ""}}), (CodexAccount{CodexAccount::None{}}));
  EXPECT_TRUE(std::holds_alternative<CodexAccount::Malformed>(
      read_codex_account(json{{"tokens", {{"id_token", "not-a-jwt"}}}}).value));
}

TEST(CodexUsageFiles, NothingThereIsNoData) {
  TempDir home;
  auto snapshot = read_codex_usage_snapshot("codex", "openai", home.path());
  EXPECT_EQ(snapshot.availability, UsageAvailability::Unknown);
  EXPECT_EQ(snapshot.unavailable_reason, "no_data");
  EXPECT_EQ(snapshot.agent_id, "codex");
  EXPECT_EQ(snapshot.provider, "openai");
  EXPECT_GT(snapshot.checked_at_ms, 0);

  fs::create_directories(home / "auth.json");  // unreadable as a file
  EXPECT_EQ(read_codex_usage_snapshot("codex", "openai", home.path()).unavailable_reason, "read_error");
}

TEST(CodexUsageFiles, AnApiKeyAloneIsNoData) {
  TempDir home;
  write_file(home / "auth.json", R"({"OPENAI_API_KEY":"sk-1"})");
  auto snapshot = read_codex_usage_snapshot("codex", "openai", home.path());
  EXPECT_EQ(snapshot.availability, UsageAvailability::Unknown);
  EXPECT_EQ(snapshot.unavailable_reason, "no_data");
  EXPECT_EQ(snapshot.auth_method, adapters::UsageAuthMethod::ApiKey);
}

TEST(CodexUsageFiles, LatestRateLimitLineOfTheNewestFileWins) {
  TempDir home;
  write_file(home / "auth.json",
             json({{"tokens", {{"id_token", id_token({{"email", "me@example.com"}})}}}}).dump());
  const fs::path day = home / "sessions" / "2025" / "01" / "05";
  json older = kLimits;
  older["primary"]["used_percent"] = 99;
  write_file(day / "rollout-a.jsonl", rate_line("2025-01-05T10:00:00Z", kLimits) + "{\"x\":1}\n");
  write_file(day / "rollout-b.jsonl", rate_line("2025-01-05T09:00:00Z", older) +
                                          rate_line("2025-01-05T09:30:00Z", kLimits) + "not json\n");
  touch(day / "rollout-a.jsonl", 100);
  touch(day / "rollout-b.jsonl", 10);

  auto snapshot = read_codex_usage_snapshot("codex", "openai", home.path());
  EXPECT_EQ(snapshot.availability, UsageAvailability::Available);
  EXPECT_EQ(snapshot.source, UsageSource::Mixed);
  EXPECT_EQ(snapshot.account_email, "me@example.com");
  EXPECT_EQ(snapshot.plan_kind, "pro");
  ASSERT_EQ(snapshot.limits.size(), 1u);
  EXPECT_EQ(snapshot.limits[0].id, "codex");
  EXPECT_DOUBLE_EQ(snapshot.limits[0].used_percent, 12.5);
  EXPECT_EQ(snapshot.limits[0].resets_at_ms, 1700000000000);
  EXPECT_EQ(snapshot.provider_fetched_at_ms, 1736069400000);  // 2025-01-05T09:30:00Z
}

TEST(CodexUsageFiles, WithoutALimitIdOnlyThePlanIsKept) {
  TempDir home;
  json limits = kLimits;
  limits.erase("limit_id");
  write_file(home / "sessions" / "2025" / "02" / "01" / "rollout-x.jsonl",
             rate_line("2025-02-01T00:00:00Z", limits));
  auto snapshot = read_codex_usage_snapshot("codex", "openai", home.path());
  EXPECT_TRUE(snapshot.limits.empty());
  EXPECT_EQ(snapshot.plan_kind, "pro");
  EXPECT_EQ(snapshot.source, UsageSource::RolloutFile);
}

TEST(CodexUsageFiles, OnlyTheTwoNewestDaysAreSearched) {
  TempDir home;
  write_file(home / "sessions" / "2025" / "01" / "01" / "rollout-old.jsonl",
             rate_line("2025-01-01T00:00:00Z", kLimits));
  write_file(home / "sessions" / "2025" / "01" / "02" / "rollout-mid.jsonl", "{}\n");
  write_file(home / "sessions" / "2025" / "01" / "10" / "rollout-new.jsonl", "{}\n");
  write_file(home / "sessions" / "2025" / "01" / "11" / "notes.txt", "not a rollout\n");
  auto snapshot = read_codex_usage_snapshot("codex", "openai", home.path());
  EXPECT_EQ(snapshot.availability, UsageAvailability::Unknown);
  EXPECT_EQ(snapshot.unavailable_reason, "no_data");
}

}  // namespace
}  // namespace tavrin::adapters::codex
