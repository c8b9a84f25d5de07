#include "engine/sessions/session_log.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;

constexpr std::string_view kId = "0b7e1b4e-7d0c-4b53-9d55-0d8a3c9a1f00";
constexpr std::string_view kStamp = "2024-05-06T07:08:09.123+00:00";
const std::string kEnvelope =
    R"({"id":"0b7e1b4e-7d0c-4b53-9d55-0d8a3c9a1f00","timestamp":"2024-05-06T07:08:09.123+00:00",)";

core::SessionRow row_of(core::RowType type, core::RowContent content) {
  core::SessionRow row;
  row.id = std::string(kId);
  row.timestamp = std::string(kStamp);
  row.type = type;
  row.content = std::move(content);
  return row;
}

struct LineCase {
  std::string name;
  core::SessionRow row;
  std::string expected;  // after the envelope's id and timestamp
};

std::vector<LineCase> line_cases() {
  std::vector<LineCase> cases;
  cases.push_back({"bare row ends after the content",
                   row_of(core::RowType::Assistant, core::TextContent{"hello", std::nullopt}),
                   R"("type":"assistant","content":{"text":"hello"}})"});

  {
    core::SessionRow row =
        row_of(core::RowType::System, core::SystemContent{"note", core::SystemLevel::Warning});
    row.sequence = 7;
    row.metadata = core::JsonMap{{"k", json(1)}};
    row.streaming = true;
    cases.push_back({"envelope optionals after the content, in order", row,
                     R"("type":"system","content":{"text":"note","level":"warning"},"sequence":7,)"
                     R"("metadata":{"k":1},"streaming":true})"});
  }
  {
    core::AttachmentInput image;
    image.type = core::AttachmentType::Image;
    image.path = "/tmp/a.png";
    image.name = "a.png";
    image.image_data = "iVBOR";
    image.media_type = "image/png";
    core::SessionRow row =
        row_of(core::RowType::User, core::UserContent{"look", std::vector{image}, std::nullopt});
    row.sequence = 42;
    cases.push_back(
        {"user row with an image attachment as sequence 42", row,
         R"("type":"user","content":{"text":"look","attachments":[{"type":"image","path":"/tmp/a.png",)"
         R"("name":"a.png","image_data":"iVBOR","media_type":"image/png"}]},"sequence":42})"});
  }
  cases.push_back(
      {"escapes: tab, quote, backslash, control, newline; non-ASCII unchanged",
       row_of(core::RowType::Assistant, core::TextContent{"a\tb\"c\\d\x01\ne\xC3\xA9", std::nullopt}),
       "\"type\":\"assistant\",\"content\":{\"text\":\"a\\tb\\\"c\\\\d\\u0001\\ne\xC3\xA9\"}}"});
  {
    core::QuestionPayload question;
    question.question_id = "q1";
    question.text = "Pick";
    question.allow_freeform = false;
    question.header = "H";
    question.questions =
        std::vector<core::QuestionItemPayload>{{"Pick", std::nullopt, true, std::nullopt, std::nullopt}};
    question.cancelled_reason = "gone";
    cases.push_back(
        {"question: questions after the set optionals, before cancelled_reason",
         row_of(core::RowType::Question, question),
         R"("type":"question","content":{"question_id":"q1","text":"Pick","allow_freeform":false,)"
         R"("header":"H","questions":[{"text":"Pick","allow_freeform":true}],"cancelled_reason":"gone"}})"});
  }
  {
    core::PermissionPayload permission;
    permission.permission_id = "p1";
    permission.tool_name = "Bash";
    permission.description = "run ls";
    permission.details = core::JsonMap{{"command", json("ls")}};
    permission.status = core::PermissionStatus::Approved;
    cases.push_back({"permission: details between description and status",
                     row_of(core::RowType::Permission, permission),
                     R"("type":"permission","content":{"permission_id":"p1","tool_name":"Bash",)"
                     R"("description":"run ls","details":{"command":"ls"},"status":"approved"}})"});
  }
  {
    core::ContextItem item;
    item.kind = "task";
    item.title = "T";
    item.revision = "r1";
    item.extra = core::JsonMap{{"zeta", json(2)}, {"alpha", json({{"b", 1}, {"a", 2}})}};
    cases.push_back(
        {"context item: extra keys sorted after the named ones",
         row_of(core::RowType::User, core::UserContent{"x", std::nullopt, std::vector{item}}),
         R"("type":"user","content":{"text":"x","context":[{"kind":"task","title":"T","revision":"r1",)"
         R"("alpha":{"a":2,"b":1},"zeta":2}]}})"});
  }
  cases.push_back(
      {"turn_complete carries the System shape",
       row_of(core::RowType::TurnComplete, core::SystemContent{"Turn completed", core::SystemLevel::Info}),
       R"("type":"turn_complete","content":{"text":"Turn completed","level":"info"}})"});
  cases.push_back({"prompt pending writes a null payload",
                   row_of(core::RowType::PromptPending,
                          core::PromptPendingContent{
                              "pp", core::PromptKind::Plan, core::PromptSource::ToolUse, {}, std::nullopt}),
                   R"("type":"prompt_pending","content":{"prompt_id":"pp","prompt_kind":"plan",)"
                   R"("source":"tool_use","payload":null}})"});
  cases.push_back({"tool result keeps its key order",
                   row_of(core::RowType::ToolResult, core::ToolResultContent{.tool_id = "t",
                                                                             .success = false,
                                                                             .error = "bad",
                                                                             .deletions = 3,
                                                                             .error_original_bytes = 900}),
                   R"("type":"tool_result","content":{"tool_id":"t","success":false,"error":"bad",)"
                   R"("deletions":3,"error_original_bytes":900}})"});
  return cases;
}

TEST(SessionLogLine, RowTextIsExactlyTheHandWrittenLine) {
  for (const LineCase& c : line_cases()) {
    EXPECT_EQ(to_json_line(c.row), kEnvelope + c.expected) << c.name;
  }
}

TEST(SessionLogLine, EveryLineReadsBackToTheSameRow) {
  for (const LineCase& c : line_cases()) {
    auto back = parse_session_row(to_json_line(c.row));
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.row) << c.name;
  }
}

TEST(SessionLogLine, MadeRowsHaveUtcStampsWithOffsetAndMinimalFraction) {
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  const core::SessionRow row =
      core::SessionRow::make(core::RowType::Assistant, core::TextContent{"x", std::nullopt});
  EXPECT_TRUE(std::regex_match(row.timestamp, form)) << row.timestamp;
  EXPECT_EQ(core::format_rfc3339(core::from_epoch_ms(1714979289000)), "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(core::format_rfc3339(core::from_epoch_ms(1714979289120)), "2024-05-06T07:08:09.120+00:00");
  const std::string line = to_json_line(row);
  EXPECT_TRUE(line.starts_with(R"({"id":")" + row.id + R"(","timestamp":")" + row.timestamp + R"(","type")"));
}

TEST(SessionLogHeader, HeaderLineHasItsFixedKeysAndStringVersion) {
  const core::SystemTime at = core::from_epoch_ms(1714979289123);
  EXPECT_EQ(to_json_line(make_session_log_header("claude-code", std::string("2.0.1 (Claude Code)"), at)),
            R"x({"schema_version":"1","agent":"claude-code","agent_version":"2.0.1 (Claude Code)",)x"
            R"("created_at":"2024-05-06T07:08:09.123+00:00"})");
  EXPECT_EQ(make_session_log_header("codex", std::nullopt, at).agent_version, "0.0.0");
}

TEST(SessionLogReader, FollowsTheReadingRules) {
  struct Case {
    std::string name;
    std::string line;
    bool is_row;
  };
  const std::string content = R"("content":{"text":"hi"})";
  const std::vector<Case> cases = {
      {"header line is not a row",
       R"({"schema_version":"1","agent":"codex","agent_version":"0.0.0","created_at":"2024-05-06T07:08:09+00:00"})",
       false},
      {"keys in any order, unknown keys ignored",
       R"({"zzz":1,"type":"assistant",)" + content + R"(,"timestamp":"t","id":"i","extra":{"a":1}})", true},
      {"unknown content keys ignored",
       R"({"id":"i","timestamp":"t","type":"assistant","content":{"text":"hi","x":1}})", true},
      {"null optionals are unset",
       R"({"id":"i","timestamp":"t","type":"assistant",)" + content + R"(,"sequence":null,"metadata":null})",
       true},
      {"missing id", R"({"timestamp":"t","type":"assistant",)" + content + "}", false},
      {"unknown type", R"({"id":"i","timestamp":"t","type":"weird",)" + content + "}", false},
      {"content of the wrong shape", R"({"id":"i","timestamp":"t","type":"error",)" + content + "}", false},
      {"negative sequence",
       R"({"id":"i","timestamp":"t","type":"assistant",)" + content + R"(,"sequence":-1})", false},
      {"not JSON", "{\"id\":", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_session_row(c.line).has_value(), c.is_row) << c.name;

  auto row = parse_session_row(R"({"id":"i","timestamp":"t","type":"turn_complete",)"
                               R"("content":{"text":"Turn completed","level":"info"},"sequence":3})");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->type, core::RowType::TurnComplete);
  EXPECT_EQ(std::get<core::SystemContent>(row->content),
            (core::SystemContent{"Turn completed", core::SystemLevel::Info}));
  EXPECT_EQ(row->sequence, 3u);
  EXPECT_FALSE(read_session_row(json::parse(R"({"id":"i","timestamp":"t","type":"assistant"})")));
}

TEST(SessionLogSequenceScan, TakesTheLargestTopLevelSequenceOfCompleteLines) {
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"in order", "{\"sequence\":1}\n{\"sequence\":2}\n{\"sequence\":3}\n", 3},
      {"out of order", "{\"sequence\":9}\n{\"sequence\":4}\n", 9},
      {"incomplete last line is ignored", "{\"sequence\":2}\n{\"sequence\":80}", 2},
      {"header, blank lines and CRLF", "{\"schema_version\":\"1\"}\n\n  {\"sequence\":5}\r\n", 5},
      {"invalid JSON lines are skipped", "{\"sequence\":70,}\n{\"sequence\":6}\n{\"sequence\":71\n", 6},
      {"nested sequence does not count", "{\"content\":{\"sequence\":50},\"sequence\":1}\n", 1},
      {"sequence inside a string does not count", "{\"text\":\"\\\"sequence\\\":90\",\"sequence\":2}\n", 2},
      {"negative, fractional, text and huge values are ignored",
       "{\"sequence\":-4}\n{\"sequence\":4.0}\n{\"sequence\":\"8\"}\n{\"sequence\":1e3}\n"
       "{\"sequence\":99999999999999999999}\n{\"sequence\":3}\n",
       3},
      {"the last of a repeated key wins", "{\"sequence\":40,\"sequence\":4}\n", 4},
      {"an escaped key is still the key", "{\"sequ\\u0065nce\":12}\n", 12},
      {"arrays and scalars count for nothing", "[{\"sequence\":30}]\n30\n{\"sequence\":1}\n", 1},
      {"invalid UTF-8 inside a string fails the line",
       "{\"t\":\"\xC3\x28\",\"sequence\":31}\n{\"sequence\":1}\n", 1},
      {"largest 64-bit value", "{\"sequence\":18446744073709551615}\n", 18446744073709551615ull},
      {"trailing text fails the line", "{\"sequence\":44} x\n{\"sequence\":1}\n", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(max_sequence_in_text(c.text), c.expected) << c.name;
}

TEST(SessionLogSequenceScan, MissingFileIsAnIoErrorText) {
  auto result = max_sequence_in_log("/nonexistent-tavrin/x.jsonl");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin::engine::sessions
