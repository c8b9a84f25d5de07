#include "adapters/claude/raw_message.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::adapters::claude {
namespace {

using nlohmann::json;

Result<ClaudeRawMessage, std::string> read(std::string_view text) {
  return ClaudeRawMessage::from_json(json::parse(text));
}

TEST(ClaudeRawMessage, BareAssistantLineHasNothingSet) {
  auto message = read(R"({"type":"assistant"})");
  ASSERT_TRUE(message) << message.error();
  const auto& assistant = std::get<ClaudeAssistantMessage>(message->value);
  EXPECT_FALSE(assistant.message);
  EXPECT_FALSE(assistant.content);
  EXPECT_TRUE(assistant.extra_fields.empty());
  EXPECT_EQ(message->kind(), "assistant");
}

TEST(ClaudeRawMessage, ResultLineKeepsUndeclaredMembersAsExtras) {
  auto message = read(R"({"type":"result","subtype":"success","is_error":false,"duration_ms":1200,
                          "num_turns":3,"total_cost_usd":0.0123,"session_id":"s1","modelUsage":{"a":1}})");
  ASSERT_TRUE(message) << message.error();
  const auto& result = std::get<ClaudeResultMessage>(message->value);
  EXPECT_EQ(result.duration_ms, 1200u);
  EXPECT_EQ(result.num_turns, 3u);
  EXPECT_DOUBLE_EQ(*result.total_cost_usd, 0.0123);
  EXPECT_EQ(result.session_id, "s1");
  ASSERT_TRUE(result.model_usage);
  EXPECT_EQ(result.model_usage->get(), json({{"a", 1}}));
  EXPECT_EQ(result.extra_fields.size(), 2u);
  EXPECT_EQ(result.extra_fields.at("subtype").get(), "success");
  EXPECT_EQ(result.extra_fields.at("is_error").get(), false);
}

TEST(ClaudeRawMessage, IntegerCostReadsAsDouble) {
  auto message = read(R"({"type":"result","total_cost_usd":1})");
  ASSERT_TRUE(message);
  EXPECT_DOUBLE_EQ(*std::get<ClaudeResultMessage>(message->value).total_cost_usd, 1.0);
}

TEST(ClaudeRawMessage, ContentBlockDeltaForms) {
  auto object =
      read(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi","x":1}})");
  ASSERT_TRUE(object);
  const auto& delta = std::get<ClaudeContentBlockDelta>(object->value);
  ASSERT_TRUE(delta.delta);
  EXPECT_EQ(delta.delta->type, "text_delta");
  EXPECT_EQ(delta.delta->text, "Hi");
  EXPECT_EQ(delta.extra_fields.at("index").get(), 0);

  auto no_text =
      read(R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})");
  ASSERT_TRUE(no_text);
  EXPECT_FALSE(std::get<ClaudeContentBlockDelta>(no_text->value).delta->text);

  auto null_delta = read(R"({"type":"content_block_delta","delta":null})");
  ASSERT_TRUE(null_delta);
  EXPECT_FALSE(std::get<ClaudeContentBlockDelta>(null_delta->value).delta);

  auto pair = read(R"({"type":"content_block_delta","delta":["text_delta","Yo"]})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(std::get<ClaudeContentBlockDelta>(pair->value).delta->text, "Yo");
}

TEST(ClaudeRawMessage, ValueKindsCarryTheLineWithoutItsType) {
  auto response = read(R"({"type":"control_response","response":{"subtype":"success"}})");
  ASSERT_TRUE(response);
  EXPECT_EQ(std::get<ClaudeControlResponse>(response->value).payload.get(),
            json({{"response", {{"subtype", "success"}}}}));

  auto array = read(R"(["control_response", 1, 2])");
  ASSERT_TRUE(array);
  EXPECT_EQ(std::get<ClaudeControlResponse>(array->value).payload.get(), json({1, 2}));
}

TEST(ClaudeRawMessage, ToolResultNullIsAbsent) {
  auto message = read(R"({"type":"tool_result","is_error":null,"content":"ok"})");
  ASSERT_TRUE(message);
  const auto& result = std::get<ClaudeToolResultMessage>(message->value);
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.content, "ok");
}

TEST(ClaudeRawMessage, AssistantContentMayBeAnyKind) {
  EXPECT_TRUE(read(R"({"type":"assistant","content":[1,2],"message":5})"));
  EXPECT_TRUE(read(R"({"type":"user","content":"x","message":{"a":[]}})"));
}

struct FailureCase {
  std::string_view line;
  std::string_view error;
};

class ClaudeRawMessageFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ClaudeRawMessageFailures, GiveTheReadersText) {
  auto message = read(GetParam().line);
  ASSERT_FALSE(message) << GetParam().line;
  EXPECT_EQ(message.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClaudeRawMessageFailures,
    ::testing::Values(
        FailureCase{R"({"type":"result","duration_ms":1200.5})",
                    "invalid type: floating point `1200.5`, expected u64"},
        FailureCase{R"({"type":"result","duration_ms":-1})", "invalid value: integer `-1`, expected u64"},
        FailureCase{R"({"type":"result","num_turns":"3"})", "invalid type: string \"3\", expected u64"},
        FailureCase{R"({"type":"result","total_cost_usd":"x"})", "invalid type: string \"x\", expected f64"},
        FailureCase{R"({"type":"tool_result","is_error":1})",
                    "invalid type: integer `1`, expected a boolean"},
        FailureCase{R"({"type":"tool_result","content":[]})", "invalid type: sequence, expected a string"},
        FailureCase{R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        FailureCase{R"({"type":null})", "invalid type: null, expected variant identifier"},
        FailureCase{R"("hello")",
                    "invalid type: string \"hello\", expected internally tagged enum ClaudeRawMessage"},
        FailureCase{R"(["system"])", "invalid type: sequence, expected struct ClaudeSystemMessage"},
        FailureCase{R"([])", "missing field `type`"},
        FailureCase{R"({"subtype":"x"})", "missing field `type`"},
        FailureCase{R"({"type":"content_block_delta","delta":["a"]})",
                    "invalid length 1, expected struct ClaudeDelta with 2 elements"},
        FailureCase{R"({"type":"content_block_delta","delta":["a","b","c"]})",
                    "invalid length 3, expected 2 elements in sequence"},
        FailureCase{R"({"type":"content_block_delta","delta":7})",
                    "invalid type: integer `7`, expected struct ClaudeDelta"},
        // Of two mistyped members the one whose key sorts first is named.
        FailureCase{R"({"type":"tool_use","tool_name":1,"input":2,"name":false})",
                    "invalid type: boolean `false`, expected a string"}));

TEST(ClaudeRawMessage, UnknownKindsListEveryName) {
  const std::string expected =
      "unknown variant `System`, expected one of `system`, `assistant`, `user`, `thinking`, `tool_use`, "
      "`tool_result`, `error`, `result`, `control_response`, `rate_limit_event`, `content_block_delta`, "
      "`content_block_start`, `content_block_stop`, `command_lifecycle`";
  EXPECT_EQ(read(R"({"type":"System"})").error(), expected);
  EXPECT_TRUE(read(R"({"type":"stream_event"})").error().starts_with("unknown variant `stream_event`"));
  EXPECT_TRUE(read(R"({"type":"control_request"})").error().starts_with("unknown variant `control_request`"));
}

}  // namespace
}  // namespace tavrin::adapters::claude
