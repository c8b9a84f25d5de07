#include "engine/presentation/presentation_profile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/session_row.hpp"

namespace tavrin::engine::presentation {
namespace {

using nlohmann::json;

json row(std::string type, json content, json metadata = nullptr) {
  json value = {
      {"id", "r1"}, {"timestamp", "2024-05-06T07:08:09+00:00"}, {"type", type}, {"content", content}};
  if (!metadata.is_null()) value["metadata"] = std::move(metadata);
  return value;
}

json applied(json value, const PresentationProfile& profile,
             std::uint8_t adapter_class = kOtherAdapterClass) {
  apply_presentation_profile(value, profile, adapter_class);
  return value;
}

std::string marker(std::size_t bytes) {
  return "\n\n[truncated: " + std::to_string(bytes) + " bytes total]";
}

const std::string kSubagentNotice =
    R"({"subagent":true,"work_item_id":"7f3e0c52-1a2b-4c3d-8e9f-001122334455"})";

TEST(PresentationProfile, ThinkingTextIsCutAboveTheLimitUnderEitherProfile) {
  for (const PresentationProfile& profile : {PREVIEW_PROFILE, RELAY_PROFILE}) {
    const json exact = row("thinking", {{"text", std::string(2048, 'a')}, {"collapsed", false}});
    EXPECT_EQ(applied(exact, profile), exact);

    const json over = row("thinking", {{"text", std::string(2049, 'a')}, {"collapsed", false}});
    const json content = applied(over, profile)["content"];
    EXPECT_EQ(content["text"], std::string(2048, 'a') + marker(2049));
    EXPECT_EQ(content["text_original_bytes"], 2049u);
    EXPECT_EQ(content["collapsed"], false);
  }
}

TEST(PresentationProfile, CharacterStraddlingTheLimitIsDroppedWhole) {
  const std::string text = std::string(2047, 'a') + "\xC3\xA9";  // é takes bytes 2047 and 2048
  const json content =
      applied(row("thinking", {{"text", text}, {"collapsed", true}}), PREVIEW_PROFILE)["content"];
  EXPECT_EQ(content["text"], std::string(2047, 'a') + marker(2049));
  EXPECT_EQ(content["text_original_bytes"], 2049u);
}

TEST(PresentationProfile, ToolResultUnderPreviewCapsBothBodies) {
  const json value = row("tool_result", {{"tool_id", "t"},
                                         {"success", false},
                                         {"output", std::string(3000, 'o')},
                                         {"error", std::string(2100, 'e')}});
  const json content = applied(value, PREVIEW_PROFILE)["content"];
  EXPECT_EQ(content["output"], std::string(2048, 'o') + marker(3000));
  EXPECT_EQ(content["output_original_bytes"], 3000u);
  EXPECT_EQ(content["error"], std::string(2048, 'e') + marker(2100));
  EXPECT_EQ(content["error_original_bytes"], 2100u);
}

TEST(PresentationProfile, ToolResultCutAtWriteTimeKeepsItsOutputUnderPreviewButNotUnderRelay) {
  const std::string output(5000, 'x');
  const json value =
      row("tool_result",
          {{"tool_id", "t"}, {"success", true}, {"output", output}, {"output_original_bytes", 90000}});

  EXPECT_EQ(applied(value, PREVIEW_PROFILE), value);

  const json relayed = applied(value, RELAY_PROFILE)["content"];
  EXPECT_FALSE(relayed.contains("output"));
  EXPECT_EQ(relayed["output_original_bytes"], 90000);
}

TEST(PresentationProfile, RelayRemovesResultBodiesKeepingTheirSizes) {
  const json value =
      row("tool_result", {{"tool_id", "t"}, {"success", false}, {"output", "done"}, {"error", "exit 1"}});
  EXPECT_EQ(
      applied(value, RELAY_PROFILE)["content"],
      json(
          {{"tool_id", "t"}, {"success", false}, {"output_original_bytes", 4}, {"error_original_bytes", 6}}));
}

TEST(PresentationProfile, SubagentResultKeepsItsOutputAndOnlyTheErrorIsCut) {
  const json value = row(
      "tool_result",
      {{"tool_id", "t"}, {"success", true}, {"output", kSubagentNotice}, {"error", std::string(3000, 'e')}});
  for (const PresentationProfile& profile : {PREVIEW_PROFILE, RELAY_PROFILE}) {
    const json content = applied(value, profile)["content"];
    EXPECT_EQ(content["output"], kSubagentNotice);
    EXPECT_FALSE(content.contains("output_original_bytes"));
    EXPECT_EQ(content["error"], std::string(2048, 'e') + marker(3000));
    EXPECT_EQ(content["error_original_bytes"], 3000u);
  }
}

TEST(PresentationProfile, PreviewWritesToolInputAsText) {
  struct Case {
    std::string name;
    json input;
    json expected_input;
    std::optional<std::uint64_t> original_bytes;
  };
  const json big = {{"content", std::string(3000, 'c')}, {"file_path", "/a"}};
  const std::string big_text = core::dump_json(big);
  const std::vector<Case> cases = {
      {"empty object", json::object(), "{}", std::nullopt},
      {"already text", "ls -la", "ls -la", std::nullopt},
      {"keys sorted", {{"z", 1}, {"a", true}}, R"({"a":true,"z":1})", std::nullopt},
      {"cut without marker", big, big_text.substr(0, 2048), big_text.size()},
  };
  for (const auto& c : cases) {
    const json content =
        applied(row("tool_use", {{"tool_id", "t"}, {"tool_name", "Write"}, {"input", c.input}}),
                PREVIEW_PROFILE)["content"];
    EXPECT_EQ(content["input"], c.expected_input) << c.name;
    if (c.original_bytes) {
      EXPECT_EQ(content["input_original_bytes"], *c.original_bytes) << c.name;
    } else {
      EXPECT_FALSE(content.contains("input_original_bytes")) << c.name;
    }
  }
}

TEST(PresentationProfile, RelayReducesToolInputByAdapterFamilyClass) {
  const json bash =
      row("tool_use", {{"tool_id", "t"},
                       {"tool_name", "Bash"},
                       {"input", {{"command", "make"}, {"env", {{"A", "1"}}}, {"timeout", 1.5}}}});
  const json claude = applied(bash, RELAY_PROFILE, kClaudeOrCodexClass)["content"];
  EXPECT_EQ(claude["input"], json({{"command", "make"}}));
  EXPECT_EQ(claude["input_original_bytes"], core::dump_json(bash["content"]["input"]).size());

  const json other = applied(bash, RELAY_PROFILE, kOtherAdapterClass)["content"];
  EXPECT_EQ(other["input"], json::object());

  const json acp = row("tool_use", {{"tool_id", "t"},
                                    {"tool_name", "anything"},
                                    {"input", {{"title", "Reading"}, {"kind", "read"}, {"raw", "x"}}}});
  EXPECT_EQ(applied(acp, RELAY_PROFILE, kAcpClass)["content"]["input"],
            json({{"title", "Reading"}, {"kind", "read"}}));
}

TEST(PresentationProfile, ValuesThatAreNotRowsAreLeftAlone) {
  const std::vector<json> values = {
      json("text"),
      json::array({1, 2}),
      json({{"type", 5}, {"content", {{"text", std::string(5000, 'a')}}}}),
      json({{"type", "thinking"}, {"content", "not an object"}}),
      json({{"content", {{"text", std::string(5000, 'a')}}}}),
      row("assistant", {{"text", std::string(5000, 'a')}}),
      row("thinking", {{"text", 42}}),
  };
  for (const json& value : values) {
    EXPECT_EQ(applied(value, PREVIEW_PROFILE), value) << value.dump();
    EXPECT_EQ(applied(value, RELAY_PROFILE), value) << value.dump();
  }
}

TEST(PresentationProfile, ApplyingTwiceChangesNothingTheSecondTime) {
  const std::vector<json> values = {
      row("thinking", {{"text", std::string(4000, 't')}, {"collapsed", false}}),
      row("tool_result", {{"tool_id", "t"}, {"success", true}, {"output", std::string(4000, 'o')}}),
      row("tool_use",
          {{"tool_id", "t"}, {"tool_name", "Read"}, {"input", {{"file_path", "/a"}, {"limit", 5}}}}),
  };
  for (const PresentationProfile& profile : {PREVIEW_PROFILE, RELAY_PROFILE}) {
    for (const json& value : values) {
      const json once = applied(value, profile, kClaudeOrCodexClass);
      EXPECT_EQ(applied(once, profile, kClaudeOrCodexClass), once) << once.dump();
    }
  }
}

TEST(PresentationProfile, StripStringFieldOnlyTouchesTexts) {
  json object = {{"output", "abc"}, {"error", 7}};
  EXPECT_TRUE(strip_string_field(object, "output", "output_original_bytes"));
  EXPECT_FALSE(strip_string_field(object, "error", "error_original_bytes"));
  EXPECT_FALSE(strip_string_field(object, "missing", "missing_original_bytes"));
  EXPECT_EQ(object, json({{"output_original_bytes", 3}, {"error", 7}}));
}

TEST(PresentationProfile, AdapterFamilyClassOfMetadataAndOfRows) {
  struct Case {
    json metadata;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {json::object(), 9},
      {{{"adapter_family", "claude"}}, 0},
      {{{"adapter_family", "codex"}}, 0},
      {{{"adapter_family", "acp"}}, 1},
      {{{"adapter_family", "gemini"}}, 2},
      {{{"adapter_family", 0}}, 2},
      {{{"adapter_family", "Claude"}}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adapter_family_class(c.metadata, 9), c.expected) << c.metadata.dump();
    EXPECT_EQ(row_adapter_family_class(
                  row("user", json::object(), c.metadata.empty() ? json::object() : c.metadata), 9),
              c.expected);
  }
  EXPECT_EQ(row_adapter_family_class(row("user", json::object()), 7), 7);
  EXPECT_EQ(row_adapter_family_class(row("user", json::object(), "acp"), 7), 2);
  EXPECT_EQ(row_adapter_family_class(json("not a row"), 7), 7);
}

TEST(RowSummary, ValueThatIsNotAnObjectGivesOnlyTheMarker) {
  EXPECT_EQ(summarize_row_value(json(5)), json::parse(R"({"metadata":{"presentation_profile":2}})"));
  EXPECT_EQ(summarize_row_value(json::array()), json::parse(R"({"metadata":{"presentation_profile":2}})"));
}

TEST(RowSummary, OrdinaryRowCarriesCompactedContentAndFilteredMetadata) {
  json value =
      row("assistant", {{"text", std::string(3000, 'a')}}, {{"adapter_family", "claude"}, {"private", 1}});
  value["sequence"] = 12;
  value["streaming"] = false;
  const json summary = summarize_row_value(value);
  EXPECT_EQ(summary["id"], "r1");
  EXPECT_EQ(summary["timestamp"], "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(summary["type"], "assistant");
  EXPECT_EQ(summary["sequence"], 12);
  EXPECT_EQ(summary["streaming"], false);
  EXPECT_EQ(summary["content"], json({{"text", std::string(2048, 'a')}, {"text_original_bytes", 3000}}));
  EXPECT_EQ(summary["metadata"], json({{"adapter_family", "claude"}, {"presentation_profile", 2}}));
}

TEST(RowSummary, RowWithoutMetadataGetsOnlyTheMarker) {
  const json summary = summarize_row_value(row("user", {{"text", "hi"}}));
  EXPECT_EQ(summary["metadata"], json({{"presentation_profile", 2}}));
  EXPECT_EQ(summary["content"], json({{"text", "hi"}}));
}

TEST(RowSummary, PromptRowsKeepTheirWholeContent) {
  core::QuestionPayload question;
  question.question_id = "q1";
  question.text = std::string(3000, 'q');
  core::SessionRow question_row;
  question_row.id = "r2";
  question_row.timestamp = "2024-05-06T07:08:09+00:00";
  question_row.type = core::RowType::Question;
  question_row.content = question;

  core::PermissionPayload permission{"p1",
                                     "Bash",
                                     std::string(2500, 'd'),
                                     core::JsonMap{{"command", json(std::string(5000, 'c'))}},
                                     core::PermissionStatus::Pending,
                                     std::nullopt,
                                     std::nullopt};
  core::SessionRow permission_row = question_row;
  permission_row.type = core::RowType::Permission;
  permission_row.content = permission;

  const std::vector<json> values = {
      question_row.to_value(),
      permission_row.to_value(),
      row("prompt_pending", {{"prompt_id", "p"}, {"payload", {{"text", std::string(4000, 'x')}}}}),
      row("turn_complete", {{"text", std::string(2100, 't')}, {"level", "info"}}),
      row("tool_use",
          {{"tool_id", "t"}, {"tool_name", "TodoWrite"}, {"input", {{"todos", std::string(5000, 'x')}}}},
          {{"adapter_family", "claude"}}),
  };
  for (const json& value : values) {
    EXPECT_EQ(summarize_row_value(value)["content"], value["content"]) << value["type"];
  }
}

}  // namespace
}  // namespace tavrin::engine::presentation
