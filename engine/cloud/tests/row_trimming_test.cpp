#include "engine/cloud/row_trimming.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_value.hpp"

namespace tavrin::engine::cloud {
namespace {

using nlohmann::json;

json tool_call(std::string name, json input) {
  return {{"tool_id", "t1"}, {"tool_name", std::move(name)}, {"input", std::move(input)}};
}

TEST(RowTrimming, ClassifiesToolsByNameFamilyAndMcpForm) {
  struct Case {
    std::string name;
    std::uint8_t family;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {"Read", 0, 0},
      {"tv_edit_file", 0, 1},
      {"CommandExecution", 0, 4},
      {"mcp__tavrin__Read", 0, 0},
      {"mcp__a__b__TodoWrite", 0, 14},
      {"mcp__Read", 0, 18},
      {"mcp____Read", 0, 18},
      {"mcp__server__", 0, 18},
      {"read", 0, 18},
      {"TaskCreate", 0, 15},
      {"TaskUpdate", 0, 16},
      {"Read", 1, 17},
      {"Read", 2, 18},
      {"Read", 7, 18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_tool(c.name, c.family), c.expected) << c.name << " family " << int(c.family);
  }
  EXPECT_EQ(normalize_mcp_tool_name("mcp__srv__Write"), "Write");
  EXPECT_EQ(normalize_mcp_tool_name("mcp__Write"), "mcp__Write");
}

TEST(RowTrimming, CapTextFieldCutsAtACharacterBoundaryWithMarker) {
  json object = {{"text", std::string(2047, 'a') + "\xC3\xA9"}};
  ASSERT_TRUE(cap_text_field(object, "text", "text_original_bytes", 2048));
  EXPECT_EQ(object["text"], std::string(2047, 'a') + "\n\n[truncated: 2049 bytes total]");
  EXPECT_EQ(object["text_original_bytes"], 2049);
  // Already cut: left alone.
  EXPECT_FALSE(cap_text_field(object, "text", "text_original_bytes", 10));

  json fits = {{"text", std::string(2048, 'a')}};
  EXPECT_FALSE(cap_text_field(fits, "text", "text_original_bytes", 2048));
  EXPECT_FALSE(fits.contains("text_original_bytes"));
  json not_text = {{"text", 5}};
  EXPECT_FALSE(cap_text_field(not_text, "text", "text_original_bytes", 1));
}

TEST(RowTrimming, BashKeepsOnlyItsRetainedFields) {
  const json input = {{"command", "cargo test"}, {"timeout", 1.5}, {"env", {{"RUST_LOG", "debug"}}}};
  json content = tool_call("Bash", input);
  const RetentionResult result = retain_tool_input(content, 0);
  EXPECT_EQ(result.kind, RetentionResult::Kind::Trimmed);
  EXPECT_EQ(result.tool_class, 4);
  EXPECT_EQ(result.original_bytes, core::dump_json(input).size());
  EXPECT_EQ(content["input"], json({{"command", "cargo test"}}));
  EXPECT_EQ(content["input_original_bytes"], result.original_bytes);

  json small = tool_call("Bash", {{"command", "ls"}, {"description", "list"}, {"timeout", 30}});
  const json before = small;
  EXPECT_EQ(retain_tool_input(small, 0).kind, RetentionResult::Kind::Unchanged);
  EXPECT_EQ(small, before);
}

TEST(RowTrimming, LongRetainedTextIsCutWithMarker) {
  json content = tool_call("Write", {{"file_path", std::string(3000, 'p')}, {"content", "body"}});
  retain_tool_input(content, 0);
  EXPECT_EQ(content["input"]["file_path"], std::string(2048, 'p') + "\n\n[truncated: 3000 bytes total]");
  EXPECT_FALSE(content["input"].contains("content"));
}

TEST(RowTrimming, UnknownOrUnprefixedMcpNamesDropTheInput) {
  json content = tool_call("mcp__Read", {{"file_path", "/a"}});
  const RetentionResult result = retain_tool_input(content, 0);
  EXPECT_EQ(result.tool_class, 18);
  EXPECT_EQ(content["input"], json::object());

  json prefixed = tool_call("mcp__fs__Read", {{"file_path", "/a"}, {"offset", 3}});
  retain_tool_input(prefixed, 0);
  EXPECT_EQ(prefixed["input"], json({{"file_path", "/a"}}));

  json empty = tool_call("Whatever", json::object());
  EXPECT_EQ(retain_tool_input(empty, 2).kind, RetentionResult::Kind::Unchanged);
  EXPECT_FALSE(empty.contains("input_original_bytes"));
}

TEST(RowTrimming, ArraysKeepTheirLengthWithEmptyObjectsForElementsThatYieldNothing) {
  json content = tool_call("AskUserQuestion", {{"question", "Pick"},
                                               {"options",
                                                {{{"label", "A"}, {"value", "a"}, {"extra", 1}},
                                                 {{"hint", "no label"}},
                                                 {{"label", "C"}, {"description", "third"}}}},
                                               {"multiSelect", true}});
  retain_tool_input(content, 0);
  EXPECT_EQ(content["input"], json::parse(R"({"question":"Pick","multiSelect":true,
      "options":[{"label":"A","value":"a"},{},{"label":"C","description":"third"}]})"));
}

TEST(RowTrimming, AcpRowsKeepTitleKindStatusAndLocations) {
  json content = tool_call(
      "whatever", {{"title", "Edit main.rs"},
                   {"kind", "edit"},
                   {"status", "pending"},
                   {"locations", {{{"path", "/src/main.rs"}, {"line", 10}}, {{"path", "/b"}, {"line", -1}}}},
                   {"rawInput", {{"big", std::string(100, 'x')}}}});
  const RetentionResult result = retain_tool_input(content, 1);
  EXPECT_EQ(result.tool_class, 17);
  EXPECT_EQ(content["input"], json::parse(R"({"title":"Edit main.rs","kind":"edit","status":"pending",
      "locations":[{"path":"/src/main.rs","line":10},{"path":"/b"}]})"));
}

TEST(RowTrimming, KeepWholeClassesAndTrimmedContentAreLeftAlone) {
  json todo = tool_call("TodoWrite", {{"todos", std::string(50000, 't')}});
  const json before = todo;
  EXPECT_EQ(retain_tool_input(todo, 0).kind, RetentionResult::Kind::Unchanged);
  EXPECT_EQ(todo, before);

  json trimmed = tool_call("Bash", {{"env", 1}});
  trimmed["input_original_bytes"] = 500;
  const json trimmed_before = trimmed;
  EXPECT_EQ(retain_tool_input(trimmed, 0).kind, RetentionResult::Kind::Unchanged);
  EXPECT_EQ(trimmed, trimmed_before);
}

TEST(RowTrimming, ExtractAndMergeFollowThePointer) {
  const json value = {{"a", {{"b", {1, -2, 3}}}}};
  EXPECT_EQ(extract_pointer_value(value, "a/b/*", RetainedKind::Count),
            json::parse(R"({"a":{"b":[1,{},3]}})"));
  EXPECT_EQ(extract_pointer_value(value, "a/c", RetainedKind::Count), std::nullopt);
  EXPECT_EQ(extract_pointer_value(value, "a/*", RetainedKind::Count), std::nullopt);
  EXPECT_EQ(extract_pointer_value(json::array(), "*", RetainedKind::Flag), json::array());

  json target = {{"x", {{{"a", 1}}}}, {"y", "old"}};
  merge_into(target, json::parse(R"({"x":[{"b":2},{"c":3}],"y":{"z":true}})"));
  EXPECT_EQ(target, json::parse(R"({"x":[{"a":1,"b":2},{"c":3}],"y":{"z":true}})"));
}

}  // namespace
}  // namespace tavrin::engine::cloud
