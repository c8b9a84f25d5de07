#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/claude/claude_transcripts.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::claude {
namespace {

using core::RowType;
using nlohmann::json;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

class ClaudeLineParser : public ::testing::Test {
 protected:
  std::vector<AdapterEvent> parse(std::string_view line) {
    auto events = adapter_.parse_line(line);
    EXPECT_TRUE(events);
    EXPECT_FALSE(events->empty());
    return std::move(*events);
  }
  ClaudeAdapter adapter_{"", std::nullopt, {}};
};

TEST_F(ClaudeLineParser, TextDeltasAccumulateUnderOneId) {
  auto first = parse(
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}}})");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].get_if<AdapterEvent::TextDelta>()->text, "Hi");
  auto id = adapter_.streaming_snapshot()->message_id;
  EXPECT_EQ(id.size(), 36u);
  parse(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":" there"}})");
  EXPECT_EQ(adapter_.streaming_snapshot(), (StreamingSnapshot{id, "Hi there"}));

  auto rows = adapter_.take_streaming_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<core::TextContent>(rows[0].get_if<AdapterEvent::Message>()->row.content).text,
            "Hi there");
  EXPECT_FALSE(adapter_.streaming_snapshot());
  EXPECT_TRUE(adapter_.take_streaming_rows().empty());
}

TEST_F(ClaudeLineParser, OtherStreamEventsGiveNothing) {
  for (
      std::string_view line :
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"x"}}})",
       R"({"type":"stream_event","event":{"type":"message_start"}})", R"({"type":"stream_event"})", "   ",
       ""}) {
    auto events = parse(line);
    ASSERT_EQ(events.size(), 1u) << line;
    EXPECT_TRUE(events[0].is<AdapterEvent::Ignored>()) << line;
  }
}

TEST_F(ClaudeLineParser, ToolProgressOfSubAgents) {
  auto events = parse(
      R"({"type":"tool_progress","parent_tool_use_id":"toolu_1","tool_name":"Bash","elapsed_time_seconds":-3})");
  const auto* progress = events[0].get_if<AdapterEvent::ToolProgress>();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->parent_tool_use_id, "toolu_1");
  EXPECT_EQ(progress->tool_name, "Bash");
  EXPECT_EQ(progress->elapsed_time_seconds, 0);
  auto orphan = parse(R"({"type":"tool_progress","tool_name":"Bash"})");
  EXPECT_TRUE(orphan[0].is<AdapterEvent::Ignored>());
}

TEST_F(ClaudeLineParser, InitLineGivesTheConversationAndServers) {
  auto empty = parse(R"({"type":"system","subtype":"init","session_id":""})");
  EXPECT_TRUE(empty[0].is<AdapterEvent::Ignored>());
  auto none = parse(R"({"type":"system","subtype":"init","mcp_servers":[]})");
  ASSERT_TRUE(none[0].get_if<AdapterEvent::McpServersStatus>());
  EXPECT_TRUE(none[0].get_if<AdapterEvent::McpServersStatus>()->servers.empty());
  auto full = parse(R"({"type":"system","subtype":"init","session_id":"s1",
                        "mcp_servers":[{"name":"x"},{"status":"failed"},{"name":"tavrin","status":"connected"}]})");
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].get_if<AdapterEvent::AgentSessionIdentified>()->record.conversation_id, "s1");
  EXPECT_EQ(full[1].get_if<AdapterEvent::McpServersStatus>()->servers,
            (std::vector<McpServerStatus>{{"x", "unknown"}, {"tavrin", "connected"}}));
}

TEST_F(ClaudeLineParser, RepeatedMessagesAndToolCallsAreWrittenOncePerTurn) {
  const std::string first =
      R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"A"}]}})";
  const std::string again =
      R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"A"},{"type":"tool_use","id":"t1","name":"Bash"}]}})";
  EXPECT_TRUE(parse(first)[0].is<AdapterEvent::Message>());
  auto second = parse(again);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].get_if<AdapterEvent::Message>()->row.type, RowType::ToolUse);
  EXPECT_TRUE(parse(again)[0].is<AdapterEvent::Ignored>());

  auto done = parse(R"({"type":"result","subtype":"success","num_turns":1})");
  ASSERT_EQ(done.size(), 1u);
  const auto* complete = done[0].get_if<AdapterEvent::TurnComplete>();
  ASSERT_TRUE(complete && complete->completion);
  EXPECT_EQ(complete->completion->get(), json({{"num_turns", 1}, {"subtype", "success"}}));
  // A new turn writes the same keys again.
  EXPECT_EQ(parse(again).size(), 2u);
}

TEST_F(ClaudeLineParser, AssistantRowsEndTheStreamedMessage) {
  parse(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})");
  parse(R"({"type":"assistant","message":"x"})");
  EXPECT_FALSE(adapter_.streaming_snapshot());
}

TEST_F(ClaudeLineParser, UnreadableLinesBecomeWarnings) {
  auto malformed = parse("not json");
  EXPECT_EQ(std::get<core::SystemContent>(malformed[0].get_if<AdapterEvent::Message>()->row.content),
            (core::SystemContent{"Malformed agent output: not json", core::SystemLevel::Warning}));
  auto bogus = parse(R"({"type":"bogus"})");
  EXPECT_EQ(std::get<core::SystemContent>(bogus[0].get_if<AdapterEvent::Message>()->row.content).text,
            R"(Unknown agent message type: {"type":"bogus"})");
}

TEST_F(ClaudeLineParser, RateLimitEventsGiveTheWindowThenTheWarning) {
  auto events = parse(
      R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed_warning","rateLimitType":"five_hour","utilization":0.9}})");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].get_if<AdapterEvent::RateLimitsUpdated>()->snapshot.windows[0].id, "session");
  EXPECT_EQ(std::get<core::SystemContent>(events[1].get_if<AdapterEvent::Message>()->row.content).text,
            "Approaching 5-hour rate limit (90%).");
  auto overage = parse(
      R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","isUsingOverage":true,"rateLimitType":"seven_day_overage_included"}})");
  ASSERT_EQ(overage.size(), 1u);
  EXPECT_EQ(std::get<core::SystemContent>(overage[0].get_if<AdapterEvent::Message>()->row.content).text,
            "Using overage capacity.");
}

// The AI-title search, over a transcript folder and a clock the test moves.
class ClaudeTitleLift : public ::testing::Test {
 protected:
  ClaudeTitleLift() : adapter_("", dir_.path(), [this] { return now_; }) {
    // A launch that fails to start still records its working directory.
    SpawnConfig launch;
    launch.cli_path = "/nonexistent/claude";
    launch.working_directory = "/work/my project";
    launch.env = {{"CLAUDE_CONFIG_DIR", dir_.path().string()}};
    EXPECT_FALSE(adapter_.spawn(launch));
  }
  std::filesystem::path transcript() const {
    return dir_ / "projects" / claude_project_folder_name("/work/my project") / "s1.jsonl";
  }
  std::optional<std::string> title_of(const std::vector<AdapterEvent>& events) {
    for (const auto& event : events) {
      if (const auto* info = event.get_if<AdapterEvent::SessionInfoUpdated>()) return info->title;
    }
    return std::nullopt;
  }
  std::optional<std::string> after(std::string_view line) { return title_of(*adapter_.parse_line(line)); }

  TempDir dir_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1));
  ClaudeAdapter adapter_;
};

TEST_F(ClaudeTitleLift, PollsEarlyThenAtTurnEnds) {
  testing::write_file(transcript(), "{\"type\":\"user\"}\n");
  const std::string init = R"({"type":"system","subtype":"init","session_id":"s1"})";
  const std::string result = R"({"type":"result"})";
  EXPECT_FALSE(after(init));  // searched: nothing yet
  testing::write_file(transcript(),
                      "{\"type\":\"ai-title\",\"aiTitle\":\"  First  \"}\n"
                      "{\"type\":\"ai-title\",\"aiTitle\":\"Second\"}\r\n"
                      "{\"type\":\"ai-title\",\"aiTitle\":\"   \"}\n");
  now_ += std::chrono::seconds(2);
  EXPECT_FALSE(after(R"({"type":"thinking"})"));  // within the poll interval
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(after(R"({"type":"thinking"})"), "Second");
  EXPECT_FALSE(after(result));  // unchanged title: no event
  testing::write_file(transcript(), "{\"type\":\"ai-title\",\"aiTitle\":\"Third\"}\n");
  now_ += std::chrono::seconds(10);
  EXPECT_FALSE(after(R"({"type":"thinking"})"));  // found once: only turn ends look again
  EXPECT_EQ(after(result), "Third");
}

TEST_F(ClaudeTitleLift, StopsPollingAfterTwoMinutes) {
  (void)after(R"({"type":"system","subtype":"init","session_id":"s1"})");
  testing::write_file(transcript(), "{\"type\":\"ai-title\",\"aiTitle\":\"Late\"}\n");
  now_ += std::chrono::seconds(121);
  EXPECT_FALSE(after(R"({"type":"thinking"})"));
  EXPECT_EQ(after(R"({"type":"result"})"), "Late");
}

TEST(ClaudeTitleLiftWithoutFolder, NeverSurfacesATitle) {
  ClaudeAdapter adapter("", std::nullopt, {});
  (void)adapter.parse_line(R"({"type":"system","subtype":"init","session_id":"s1"})");
  EXPECT_FALSE(adapter.session_state().session_id);
}

TEST(ClaudeLaunchState, AccountFolderChangesDropTheTranscript) {
  TempDir dir;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  ClaudeAdapter adapter("", std::filesystem::path("/accounts/a"), {});
  SpawnConfig launch;
  launch.working_directory = "/w";
  launch.env = {
      {"CLAUDE_CONFIG_DIR", ""}, {"CLAUDE_CONFIG_DIR", "/accounts/b/"}, {"CLAUDE_CONFIG_DIR", "/c"}};
  // Only the first non-empty entry counts; spawn records it even when the program fails to start.
  launch.cli_path = "/nonexistent/claude";
  EXPECT_FALSE(adapter.spawn(launch));
  EXPECT_EQ(adapter.session_state().config_dir, std::filesystem::path("/accounts/b/"));
  EXPECT_EQ(adapter.session_state().working_dir, "/w");
}

TEST(ClaudeTranscripts, ProjectFolderNamesKeepOnlyAsciiLettersAndDigits) {
  for (auto [dir, name] :
       std::vector<std::pair<std::string, std::string>>{{"/home/a.b/c_d", "-home-a-b-c-d"},
                                                        {"/Users/me/my project", "-Users-me-my-project"},
                                                        {"/srv/caf\xC3\xA9", "-srv-caf-"},
                                                        {"", ""}})
    EXPECT_EQ(claude_project_folder_name(dir), name) << dir;
}

TEST(ClaudeTranscripts, TheOwnProjectFolderFirstThenEveryOther) {
  TempDir config;
  const auto projects = config / "projects";
  EXPECT_EQ(find_claude_transcript(config.path(), "/w/a", "s1"), std::nullopt);  // no projects folder

  testing::write_file(projects / "-w-b" / "s1.jsonl", "{}\n");
  // Not in its own folder: found by the scan of every project folder.
  EXPECT_EQ(find_claude_transcript(config.path(), "/w/a", "s1"), projects / "-w-b" / "s1.jsonl");
  testing::write_file(projects / "-w-a" / "s1.jsonl", "{}\n");
  EXPECT_EQ(find_claude_transcript(config.path(), "/w/a", "s1"), projects / "-w-a" / "s1.jsonl");
  EXPECT_EQ(find_claude_transcript(config.path(), "/w/a", "s2"), std::nullopt);

  // Without a known working directory a file lying in `projects` itself is no transcript.
  testing::write_file(projects / "s3.jsonl", "{}\n");
  EXPECT_EQ(find_claude_transcript(config.path(), "", "s3"), std::nullopt);
  // A folder of that name is not a transcript either.
  std::filesystem::create_directories(projects / "-w-c" / "s4.jsonl");
  EXPECT_EQ(find_claude_transcript(config.path(), "/w/c", "s4"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::adapters::claude
