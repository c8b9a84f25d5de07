#include "adapters/claude/message_rows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::adapters::claude {
namespace {

using core::RowType;
using core::SessionRow;
using nlohmann::json;

std::vector<SessionRow> rows_of(std::string_view line) {
  auto message = ClaudeRawMessage::from_json(json::parse(line));
  EXPECT_TRUE(message) << line;
  return message ? convert_message(std::move(*message)) : std::vector<SessionRow>{};
}

json metadata_of(const SessionRow& row) {
  json object = json::object();
  if (row.metadata) {
    for (const auto& [key, value] : *row.metadata) object[key] = value.get();
  }
  return object;
}

const std::string& system_text(const SessionRow& row) {
  return std::get<core::SystemContent>(row.content).text;
}

TEST(ClaudeContentRows, AssistantTextAndToolCallsCarryTheMessageMetadata) {
  auto rows = rows_of(R"({"type":"assistant","message":{"id":"m1","model":"x","usage":{"input_tokens":1},
      "content":[{"type":"text","text":"A"},{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls"}},
                 {"type":"text","text":"B"}]}})");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, RowType::Assistant);
  EXPECT_EQ(std::get<core::TextContent>(rows[0].content).text, "A\nB");
  EXPECT_EQ(rows[1].type, RowType::ToolUse);
  const auto& call = std::get<core::ToolUseContent>(rows[1].content);
  EXPECT_EQ(call.tool_id, "t1");
  EXPECT_EQ(call.tool_name, "Bash");
  EXPECT_EQ(call.input.at("command").get(), "ls");
  const json expected = {{"message_id", "m1"}, {"model", "x"}, {"usage", {{"input_tokens", 1}}}};
  EXPECT_EQ(metadata_of(rows[0]), expected);
  EXPECT_EQ(metadata_of(rows[1]), expected);
}

TEST(ClaudeContentRows, TopLevelMembersWinOverTheMessages) {
  auto rows = rows_of(
      R"({"type":"assistant","model":"own","message":{"model":"x","content":[{"type":"text","text":"Hi"}]}})");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<core::TextContent>(rows[0].content).text, "Hi");
  EXPECT_EQ(metadata_of(rows[0])["model"], "own");
}

TEST(ClaudeContentRows, ToolOnlyMessagesAndOddBlocks) {
  auto only_tool =
      rows_of(R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":"ls"}]}})");
  ASSERT_EQ(only_tool.size(), 1u);
  const auto& call = std::get<core::ToolUseContent>(only_tool[0].content);
  EXPECT_EQ(call.tool_id, "");
  EXPECT_EQ(call.tool_name, "unknown");
  EXPECT_TRUE(call.input.empty());
  // Tool calls are read from the message only, never from the top-level content.
  auto top_level = rows_of(R"({"type":"assistant","content":[{"type":"tool_use","id":"t","name":"x"}]})");
  EXPECT_TRUE(top_level.empty());
}

TEST(ClaudeContentRows, UserLinesGiveTheirFirstToolResult) {
  auto failed = rows_of(R"({"type":"user","message":{"content":[{"type":"text","text":"x"},
      {"type":"tool_result","tool_use_id":"t1","is_error":true,"content":"boom"},
      {"type":"tool_result","tool_use_id":"t2","content":"second"}]}})");
  ASSERT_EQ(failed.size(), 1u);
  const auto& result = std::get<core::ToolResultContent>(failed[0].content);
  EXPECT_EQ(result.tool_id, "t1");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.output, "boom");
  EXPECT_EQ(result.error, "boom");

  auto blocks = rows_of(R"({"type":"user","message":{"content":[{"type":"tool_result","content":
      [{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}]}})");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& joined = std::get<core::ToolResultContent>(blocks[0].content);
  EXPECT_EQ(joined.tool_id, "unknown");
  EXPECT_TRUE(joined.success);
  EXPECT_EQ(joined.output, "a\nb");
  EXPECT_FALSE(joined.error);

  EXPECT_TRUE(rows_of(R"({"type":"user","message":"just a prompt"})").empty());
}

TEST(ClaudeContentRows, ThinkingToolAndErrorLines) {
  auto thinking = rows_of(R"({"type":"thinking","thinking":"hmm"})");
  ASSERT_EQ(thinking.size(), 1u);
  EXPECT_EQ(std::get<core::ThinkingContent>(thinking[0].content), (core::ThinkingContent{"hmm", true, {}}));
  EXPECT_TRUE(rows_of(R"({"type":"thinking","content":"","thinking":"hmm"})").empty());

  auto first = rows_of(R"({"type":"tool_use","name":"Read"})");
  auto second = rows_of(R"({"type":"tool_use","name":"Read"})");
  const auto& a = std::get<core::ToolUseContent>(first[0].content);
  EXPECT_EQ(a.tool_name, "Read");
  EXPECT_EQ(a.tool_id.size(), 36u);
  EXPECT_NE(a.tool_id, std::get<core::ToolUseContent>(second[0].content).tool_id);

  auto ok = rows_of(R"({"type":"tool_result","output":"ok"})");
  EXPECT_EQ(std::get<core::ToolResultContent>(ok[0].content).success, true);
  EXPECT_EQ(std::get<core::ToolResultContent>(ok[0].content).output, "ok");
  auto failed = rows_of(R"({"type":"tool_result","is_error":false,"error":"failed"})");
  EXPECT_FALSE(std::get<core::ToolResultContent>(failed[0].content).success);

  auto error = rows_of(R"({"type":"error"})");
  EXPECT_EQ(std::get<core::ErrorContent>(error[0].content), (core::ErrorContent{"Unknown error", {}, true}));
  EXPECT_TRUE(rows_of(R"({"type":"control_response","response":{}})").empty());
  EXPECT_TRUE(rows_of(R"({"type":"content_block_stop"})").empty());
}

TEST(ClaudeSystemRows, CompactionNotices) {
  auto with = rows_of(
      R"({"type":"system","subtype":"compact_boundary","compact_metadata":{"trigger":"auto","pre_tokens":120000}})");
  ASSERT_EQ(with.size(), 1u);
  EXPECT_EQ(system_text(with[0]), "Context compacted (auto trigger, 120000 tokens before compaction)");
  EXPECT_EQ(
      metadata_of(with[0]),
      json({{"pre_tokens", 120000}, {"compact_metadata", {{"trigger", "auto"}, {"pre_tokens", 120000}}}}));
  auto without = rows_of(R"({"type":"system","subtype":"compact_boundary"})");
  EXPECT_EQ(system_text(without[0]), "Context compacted (unknown trigger)");
  EXPECT_FALSE(without[0].metadata);
}

TEST(ClaudeSystemRows, BackgroundTasksAreHiddenRows) {
  auto started =
      rows_of(R"({"type":"system","subtype":"task_started","task_id":"t1","is_backgrounded":"yes"})");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(system_text(started[0]), "Background task started");
  EXPECT_EQ(metadata_of(started[0]),
            json({{"transcript_hidden", true}, {"task_started", {{"task_id", "t1"}}}}));
  EXPECT_TRUE(rows_of(R"({"type":"system","subtype":"task_started","task_id":""})").empty());

  auto done =
      rows_of(R"({"type":"system","subtype":"task_notification","task_id":"t1","status":"completed"})");
  EXPECT_EQ(system_text(done[0]), "Background task completed");
  const std::string long_summary(3000, 'x');
  auto summarised = rows_of(json({{"type", "system"},
                                  {"subtype", "task_notification"},
                                  {"task_id", "t1"},
                                  {"summary", long_summary}})
                                .dump());
  EXPECT_EQ(system_text(summarised[0]).size(), 2048u);
  EXPECT_EQ(metadata_of(summarised[0])["task_notification"]["summary"].get<std::string>().size(), 2048u);
  EXPECT_EQ(metadata_of(summarised[0])["task_notification"]["status"], "unknown");
}

TEST(ClaudeSystemRows, OtherNoticesAndInit) {
  auto done = rows_of(R"({"type":"system","subtype":"hook","message":"done","extra":1})");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(system_text(done[0]), "done");
  EXPECT_EQ(metadata_of(done[0]), json({{"extra", 1}}));
  EXPECT_TRUE(rows_of(R"({"type":"system","subtype":"hook","message":""})").empty());
  EXPECT_TRUE(rows_of(R"({"type":"system","subtype":"init","message":"x"})").empty());
}

TEST(ClaudeSystemRows, ResultsEndTheTurnWithTheirFigures) {
  auto rows = rows_of(R"({"type":"result","total_cost_usd":0.5,"num_turns":2,"modelUsage":{"m":{}},
                          "subtype":"success","is_error":false,"session_id":"s"})");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, RowType::TurnComplete);
  EXPECT_EQ(system_text(rows[0]), "Turn completed");
  EXPECT_EQ(metadata_of(rows[0]), json({{"total_cost_usd", 0.5},
                                        {"num_turns", 2},
                                        {"model_usage", {{"m", json::object()}}},
                                        {"subtype", "success"},
                                        {"is_error", false}}));
}

struct WarningCase {
  std::string info;
  std::optional<std::string> text;
};

class ClaudeRateLimitWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ClaudeRateLimitWarnings, FollowTheStatus) {
  auto rows = rows_of(R"({"type":"rate_limit_event","rate_limit_info":)" + GetParam().info + "}");
  if (!GetParam().text) {
    EXPECT_TRUE(rows.empty());
    return;
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<core::SystemContent>(rows[0].content),
            (core::SystemContent{*GetParam().text, core::SystemLevel::Warning}));
  EXPECT_FALSE(rows[0].metadata);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ClaudeRateLimitWarnings,
    ::testing::Values(
        WarningCase{R"({"status":"allowed"})", std::nullopt},
        WarningCase{R"({"status":"allowed","isUsingOverage":true})", "Using overage capacity."},
        WarningCase{R"({"status":"allowed_warning","rateLimitType":"five_hour","utilization":0.5})",
                    std::nullopt},
        WarningCase{R"({"status":"allowed_warning","rateLimitType":"five_hour","utilization":0.8})",
                    "Approaching 5-hour rate limit (80%)."},
        WarningCase{R"({"status":"allowed_warning","rateLimitType":"seven_day_sonnet","utilization":0.8})",
                    "Approaching rate limit (80%)."},
        WarningCase{R"({"status":"allowed_warning"})", "Approaching rate limit."},
        WarningCase{R"({"status":"rate_limited","rateLimitType":"seven_day_opus"})",
                    "Rate limit reached (weekly Opus limit). Resets soon."},
        WarningCase{R"({"status":"rate_limited","rateLimitType":"weekly","resetsAt":99999999999999})",
                    "Rate limit reached (weekly limit). Resets soon."}));

TEST(ClaudeRateLimitWarnings, ResetTimesAreShownInLocalTime) {
  auto rows =
      rows_of(R"({"type":"rate_limit_event","rate_limit_info":{"status":"rate_limited","resetsAt":0}})");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(system_text(rows[0]), "Rate limit reached. Resets " + format_reset_time(0) + ".");
  auto overage = rows_of(
      R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","isUsingOverage":true,"overageResetsAt":0}})");
  EXPECT_EQ(system_text(overage[0]), "Using overage capacity. Overage resets " + format_reset_time(0) + ".");
}

TEST(ClaudeResetTime, FormatsLikeAClock) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(format_reset_time(1736089620), "Sun, Jan 5 at 3:07 PM");
  EXPECT_EQ(format_reset_time(0), "Thu, Jan 1 at 12:00 AM");
  EXPECT_EQ(format_reset_time(std::numeric_limits<std::int64_t>::max()), "soon");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(ClaudeRateLimitUpdate, FillsOneWindow) {
  auto opus = claude_rate_limit_update(
      json::parse(
          R"({"rate_limit_info":{"rateLimitType":"seven_day_opus","utilization":0.123,"resetsAt":1700000000}})"),
      42);
  ASSERT_TRUE(opus);
  ASSERT_EQ(opus->snapshot.windows.size(), 1u);
  const auto& window = opus->snapshot.windows[0];
  EXPECT_EQ(window.id, "weekly_scoped");
  EXPECT_EQ(window.scope_model_id, "opus");
  EXPECT_DOUBLE_EQ(*window.used_percent, 12.3);
  EXPECT_EQ(window.resets_at_ms, 1700000000000u);
  EXPECT_EQ(opus->observed_at_ms, 42u);

  auto float_reset = claude_rate_limit_update(
      json::parse(R"({"rate_limit_info":{"rateLimitType":"five_hour","resetsAt":1.5}})"), 0);
  EXPECT_EQ(float_reset->snapshot.windows[0].id, "session");
  EXPECT_FALSE(float_reset->snapshot.windows[0].resets_at_ms);
  EXPECT_FALSE(float_reset->snapshot.windows[0].used_percent);
  EXPECT_EQ(claude_rate_limit_update(json::parse(R"({"rate_limit_info":{"rateLimitType":"custom"}})"), 0)
                ->snapshot.windows[0]
                .id,
            "custom");
  EXPECT_FALSE(claude_rate_limit_update(
      json::parse(R"({"rate_limit_info":{"rateLimitType":"seven_day_overage_included"}})"), 0));
  EXPECT_FALSE(claude_rate_limit_update(json::parse(R"({"rate_limit_info":{}})"), 0));
  EXPECT_FALSE(claude_rate_limit_update(json::parse(R"({})"), 0));
}

}  // namespace
}  // namespace tavrin::adapters::claude
