#include "core/session_row.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::core {
namespace {

using nlohmann::json;

SessionRow row_of(RowType type, RowContent content) {
  SessionRow row;
  row.id = "0b7e1b4e-7d0c-4b53-9d55-0d8a3c9a1f00";
  row.timestamp = "2024-05-06T07:08:09.123+00:00";
  row.type = type;
  row.content = std::move(content);
  return row;
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(SessionRowValue, BareRowHasExactlyTheFourEnvelopeKeys) {
  const json value = row_of(RowType::Assistant, TextContent{"hello", std::nullopt}).to_value();
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"content", "id", "timestamp", "type"}));
  EXPECT_EQ(value["type"], "assistant");
  EXPECT_EQ(value["content"], json({{"text", "hello"}}));
}

TEST(SessionRowValue, OptionalEnvelopeFieldsAreWrittenOnlyWhenSet) {
  SessionRow row = row_of(RowType::System, SystemContent{"Turn completed", SystemLevel::Info});
  row.streaming = false;
  row.metadata = JsonMap{};
  row.sequence = 42;
  const json value = row.to_value();
  EXPECT_EQ(value["streaming"], false);
  EXPECT_EQ(value["metadata"], json::object());
  EXPECT_EQ(value["sequence"], 42u);
  EXPECT_EQ(value["content"], json({{"text", "Turn completed"}, {"level", "info"}}));

  row.streaming.reset();
  row.metadata = JsonMap{{"adapter_family", json("codex")}, {"usage", json({{"input_tokens", 5}})}};
  const json later = row.to_value();
  EXPECT_FALSE(later.contains("streaming"));
  EXPECT_EQ(later["metadata"], json({{"adapter_family", "codex"}, {"usage", {{"input_tokens", 5}}}}));
}

TEST(SessionRowValue, ContentKindsWriteSetFieldsOnly) {
  struct Case {
    std::string name;
    RowType type;
    RowContent content;
    json expected;
  };
  std::vector<Case> cases;
  cases.push_back({"tool result with id and success only", RowType::ToolResult,
                   ToolResultContent{.tool_id = "t1", .success = true},
                   json({{"tool_id", "t1"}, {"success", true}})});
  cases.push_back({"user with empty attachments", RowType::User,
                   UserContent{"hi", std::vector<AttachmentInput>{}, std::nullopt},
                   json({{"text", "hi"}, {"attachments", json::array()}})});
  cases.push_back({"error without code", RowType::Error, ErrorContent{"boom", std::nullopt, true},
                   json({{"message", "boom"}, {"recoverable", true}})});
  cases.push_back({"tool use with empty input", RowType::ToolUse, ToolUseContent{"t2", "Bash", {}},
                   json({{"tool_id", "t2"}, {"tool_name", "Bash"}, {"input", json::object()}})});
  cases.push_back(
      {"prompt pending with null payload", RowType::PromptPending,
       PromptPendingContent{"p1", PromptKind::Plan, PromptSource::Orchestration, {}, std::nullopt},
       json({{"prompt_id", "p1"},
             {"prompt_kind", "plan"},
             {"source", "orchestration"},
             {"payload", nullptr}})});
  cases.push_back({"prompt resolved by someone", RowType::PromptResolved,
                   PromptResolvedContent{"p1", PromptKind::Question, PromptResolution::AlwaysAllowed,
                                         std::nullopt, "u1", "Ada"},
                   json({{"prompt_id", "p1"},
                         {"prompt_kind", "question"},
                         {"status", "always_allowed"},
                         {"resolved_by_id", "u1"},
                         {"resolved_by_name", "Ada"}})});
  cases.push_back(
      {"assistant text with code blocks", RowType::Assistant,
       TextContent{"x", std::vector<CodeBlock>{{std::nullopt, "ls"}, {"rust", "fn main() {}"}}},
       json({{"text", "x"},
             {"code_blocks", {{{"code", "ls"}}, {{"language", "rust"}, {"code", "fn main() {}"}}}}})});
  for (const auto& c : cases) {
    const json value = row_of(c.type, c.content).to_value();
    EXPECT_EQ(value["content"], c.expected) << c.name;
  }
}

TEST(SessionRowValue, ValueKeysAreSortedWhateverTheDeclaredOrder) {
  const SessionRow row = row_of(RowType::Thinking, ThinkingContent{"hmm", true, 9000});
  EXPECT_EQ(core::dump_json(row.to_value()["content"]),
            R"({"collapsed":true,"text":"hmm","text_original_bytes":9000})");
  // The log line keeps the declared order.
  EXPECT_EQ(core::write_json(row),
            R"({"id":"0b7e1b4e-7d0c-4b53-9d55-0d8a3c9a1f00","timestamp":"2024-05-06T07:08:09.123+00:00",)"
            R"("type":"thinking","content":{"text":"hmm","collapsed":true,"text_original_bytes":9000}})");
}

TEST(SessionRowValue, ContextItemExtraEntriesAreFlattenedAndWinOverNamedFields) {
  ContextItem item;
  item.kind = "task";
  item.title = "named title";
  item.attachment_index = 3;
  item.extra = {{"title", json("extra title")}, {"zeta", json(1)}, {"alpha", json({{"b", 2}, {"a", 1}})}};
  const SessionRow row = row_of(RowType::User, UserContent{"see task", std::nullopt, std::vector{item}});

  const json value = row.to_value();
  EXPECT_EQ(value["content"]["context"][0], json({{"kind", "task"},
                                                  {"attachment_index", 3},
                                                  {"title", "extra title"},
                                                  {"zeta", 1},
                                                  {"alpha", {{"a", 1}, {"b", 2}}}}));

  // In the line the extra entries follow the named ones in key order, nested
  // objects sorted too.
  const std::string line = core::write_json(row);
  EXPECT_NE(line.find(R"({"kind":"task","attachment_index":3,"title":"named title",)"
                      R"("alpha":{"a":1,"b":2},"title":"extra title","zeta":1})"),
            std::string::npos)
      << line;
}

TEST(SessionRowValue, PermissionPayloadHasOneFormEverywhere) {
  PermissionPayload payload{"perm-1",     "Bash",      "Run ls", JsonMap{}, PermissionStatus::Pending,
                            std::nullopt, std::nullopt};
  const json expected = {{"permission_id", "perm-1"},
                         {"tool_name", "Bash"},
                         {"description", "Run ls"},
                         {"details", json::object()},
                         {"status", "pending"}};
  EXPECT_EQ(payload.serialize(), expected);
  EXPECT_EQ(row_of(RowType::Permission, payload).to_value()["content"], expected);

  payload.details = JsonMap{{"command", json("ls")}};
  payload.status = PermissionStatus::Cancelled;
  payload.cancelled_reason = "session_stopped";
  EXPECT_EQ(core::write_json(payload),
            R"({"permission_id":"perm-1","tool_name":"Bash","description":"Run ls",)"
            R"("details":{"command":"ls"},"status":"cancelled","cancelled_reason":"session_stopped"})");
  payload.details.reset();
  EXPECT_FALSE(payload.serialize().contains("details"));
}

TEST(SessionRowValue, QuestionPayloadWritesOptionalMembersOnlyWhenSet) {
  QuestionPayload question;
  question.question_id = "q1";
  question.text = "Which one?";
  question.allow_freeform = true;
  question.answered = false;
  question.questions = std::vector<QuestionItemPayload>{
      {"Which one?", std::vector<QuestionOption>{{"A", "A", std::nullopt}}, true, std::nullopt, false}};
  question.cancelled_reason = "agent_cancelled";
  EXPECT_EQ(core::write_json(question),
            R"({"question_id":"q1","text":"Which one?","allow_freeform":true,"answered":false,)"
            R"("questions":[{"text":"Which one?","options":[{"label":"A","value":"A"}],)"
            R"("allow_freeform":true,"multi_select":false}],"cancelled_reason":"agent_cancelled"})");
  EXPECT_EQ(row_of(RowType::Question, question).to_value()["content"], question.to_value());
  EXPECT_EQ(QuestionPayload::serialize_options({{"Yes", "y", "do it"}, {"No", "n", std::nullopt}}),
            json::parse(R"([{"label":"Yes","value":"y","description":"do it"},{"label":"No","value":"n"}])"));
}

TEST(SessionRowValue, LineKeepsEnvelopeAndAttachmentOrder) {
  AttachmentInput image;
  image.type = AttachmentType::Image;
  image.path = "/tmp/a.png";
  image.name = "a.png";
  image.media_type = "image/png";
  image.offset = 7;
  SessionRow row = row_of(RowType::User, UserContent{"look", std::vector{image}, std::nullopt});
  row.sequence = 42;
  EXPECT_EQ(core::write_json(row),
            R"({"id":"0b7e1b4e-7d0c-4b53-9d55-0d8a3c9a1f00","timestamp":"2024-05-06T07:08:09.123+00:00",)"
            R"("type":"user","content":{"text":"look","attachments":[{"type":"image","path":"/tmp/a.png",)"
            R"("name":"a.png","media_type":"image/png","offset":7}]},"sequence":42})");
}

TEST(SessionRowValue, MakeGivesFreshIdAndUtcTimestamp) {
  const SessionRow a =
      SessionRow::make(RowType::TurnComplete, SystemContent{"Turn completed", SystemLevel::Info});
  const SessionRow b =
      SessionRow::make(RowType::TurnComplete, SystemContent{"Turn completed", SystemLevel::Info});
  EXPECT_NE(a.id, b.id);
  ASSERT_EQ(a.id.size(), 36u);
  auto id = core::Uuid::parse(a.id);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), a.id);
  EXPECT_EQ(a.id[14], '4');
  EXPECT_TRUE(a.timestamp.ends_with("+00:00")) << a.timestamp;
  EXPECT_TRUE(core::parse_rfc3339(a.timestamp));
  EXPECT_FALSE(a.sequence || a.metadata || a.streaming);
  EXPECT_EQ(a.to_value()["type"], "turn_complete");
}

}  // namespace
}  // namespace tavrin::core
