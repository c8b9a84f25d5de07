#include "engine/presentation/row_shaping.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_value.hpp"

namespace tavrin::engine::presentation {
namespace {

using nlohmann::json;

const std::string kNotice = R"({"subagent":true,"work_item_id":"7f3e0c52-1a2b-4c3d-8e9f-001122334455"})";

json line(json extra = json::object()) {
  json value = {{"id", "r1"}, {"timestamp", "t"}, {"type", "assistant"}, {"content", {{"text", "x"}}}};
  value.update(extra);
  return value;
}

TEST(RowShaping, RowViewRefusesHeadersAndMalformedRows) {
  EXPECT_FALSE(read_row_view(line({{"schema_version", "1"}})));
  EXPECT_FALSE(read_row_view(line({{"content", "text"}})));
  EXPECT_FALSE(read_row_view(line({{"id", 5}})));
  EXPECT_FALSE(read_row_view(json::array()));

  json untyped = line({{"metadata", "odd"}, {"streaming", "yes"}});
  untyped.erase("type");
  auto view = read_row_view(untyped);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->type, "");
  EXPECT_EQ(view->id, "r1");
  ASSERT_NE(view->metadata, nullptr);
  EXPECT_EQ(view->metadata_object, nullptr);
  EXPECT_FALSE(view->streaming);
  EXPECT_FALSE(view->compact);
}

TEST(RowShaping, SequenceIsKeptOnlyWhenAPositiveInteger) {
  struct Case {
    json sequence;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {{0, std::nullopt},
                                   {-3, std::nullopt},
                                   {2.5, std::nullopt},
                                   {"7", std::nullopt},
                                   {7, 7},
                                   {json(std::uint64_t{1} << 63), std::uint64_t{1} << 63}};
  for (const auto& c : cases) {
    auto view = read_row_view(line({{"sequence", c.sequence}}));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sequence, c.expected) << c.sequence.dump();
  }
}

TEST(RowShaping, SummarizeValueChargesItsBudget) {
  std::uint64_t budget = 60;
  EXPECT_EQ(summarize_value(std::string(100, 's'), budget), json(std::string(10, 's')));
  EXPECT_EQ(budget, 60u - 13u);  // the quoted text plus one

  std::uint64_t small = 7;
  EXPECT_EQ(summarize_value("abc", small), std::nullopt);

  std::uint64_t tight = 10;
  EXPECT_EQ(summarize_value("abc", tight), json("a"));  // 10 / 6 bytes
  std::uint64_t accent = 12;
  EXPECT_EQ(summarize_value("a\xC3\xA9", accent), json("a"));  // 2 bytes would split the é
  std::uint64_t big = 100000;
  EXPECT_EQ(summarize_value(std::string(2000, 'z'), big), json(std::string(512, 'z')));

  json deep = 1;
  for (int i = 0; i < 7; ++i) deep = json::array({deep});
  std::uint64_t plenty = 10000;
  EXPECT_EQ(summarize_value(deep, plenty), json::parse("[[[[[[]]]]]]"));
}

TEST(RowShaping, ShapedContentCutsTextsAndRecordsTheirSize) {
  const std::string accented = std::string(511, 'a') + "\xC3\xA9" + std::string(87, 'b');  // 600 bytes
  const json content = {{"text", accented}, {"error", std::string(512, 'e')}};
  const json shaped = shape_row_content(content, 512);
  EXPECT_EQ(shaped["text"], std::string(511, 'a'));
  EXPECT_EQ(shaped["text_original_bytes"], 600);
  EXPECT_EQ(shaped["error"], std::string(512, 'e'));
  EXPECT_FALSE(shaped.contains("error_original_bytes"));
}

TEST(RowShaping, SubagentNoticeOutputIsNeverCut) {
  EXPECT_TRUE(is_subagent_notice(kNotice));
  EXPECT_EQ(shape_row_content({{"output", kNotice}}, 10)["output"], kNotice);

  std::string padded = kNotice;
  padded.insert(1, R"("pad":")" + std::string(5000, 'p') + R"(",)");
  EXPECT_FALSE(is_subagent_notice(padded));
  const json shaped = shape_row_content({{"output", padded}}, 100);
  EXPECT_EQ(shaped["output"].get<std::string>().size(), 100u);
  EXPECT_EQ(shaped["output_original_bytes"], padded.size());

  const std::string blocks = json({{"content",
                                    {{{"type", "text"}, {"text", R"({"subagent":true,)"}},
                                     {{"type", "image"}, {"text", "ignored"}},
                                     {{"type", "text"}, {"text", R"("work_item_id":"w"})"}}}}})
                                 .dump();
  EXPECT_TRUE(is_subagent_notice(blocks));
  EXPECT_FALSE(is_subagent_notice(R"({"subagent":true,"work_item_id":""})"));
  EXPECT_FALSE(is_subagent_notice(R"({"subagent":"true","work_item_id":"w"})"));
  EXPECT_FALSE(is_subagent_notice("subagent"));
}

TEST(RowShaping, AttachmentListsAreReduced) {
  json many = json::array();
  for (int i = 0; i < 50; ++i) many.push_back({{"name", "f" + std::to_string(i)}, {"path", "/p"}});
  const json shaped = shape_row_content({{"attachments", many}}, 512);
  EXPECT_EQ(shaped["attachments"].size(), 40u);
  EXPECT_EQ(shaped["attachments_truncated"], true);

  const json mixed = shape_row_content(
      {{"context", {{{"kind", "file"}, {"path", "/a"}, {"secret", 1}}, "oops", {{"kind", "task"}}}}}, 512);
  EXPECT_EQ(mixed["context"], json::parse(R"([{"kind":"file","path":"/a"},{"kind":"task"}])"));
  EXPECT_EQ(mixed["context_truncated"], true);

  const json image = shape_row_content(
      {{"attachments", {{{"name", "a.png"}, {"image_data", std::string(9000, 'i')}}}}}, 512);
  EXPECT_EQ(image["attachments"], json::parse(R"([{"name":"a.png","image_data_omitted":true}])"));
  EXPECT_FALSE(image.contains("attachments_truncated"));
}

TEST(RowShaping, InputPathsComeBackWholeAndTheSizeIsRecorded) {
  const json input = {{"file_path", std::string(300, 'f')}, {"content", std::string(10000, 'c')}};
  const json shaped = shape_row_content({{"tool_name", "Write"}, {"input", input}}, 2048);
  EXPECT_EQ(shaped["input"]["file_path"], std::string(300, 'f'));
  EXPECT_LT(shaped["input"]["content"].get<std::string>().size(), 600u);
  EXPECT_EQ(shaped["input_original_bytes"], core::dump_json(input).size());

  const json long_path = shape_row_content({{"input", {{"file_path", std::string(5000, 'f')}}}}, 2048);
  EXPECT_EQ(long_path["input"], json::object());
  EXPECT_TRUE(long_path.contains("input_original_bytes"));

  const json small = shape_row_content({{"input", {{"path", "/a"}}}}, 2048);
  EXPECT_EQ(small["input"], json({{"path", "/a"}}));
  EXPECT_FALSE(small.contains("input_original_bytes"));
}

TEST(RowShaping, ExhaustedBudgetLeavesLaterKeysOut) {
  // Each text takes a sixth of what is left, so the shared budget runs out
  // after a few dozen keys.
  json content = {{"tool_name", "x"}};
  for (int i = 10; i < 70; ++i) content["k" + std::to_string(i)] = std::string(1000, 'v');
  const json shaped = shape_row_content(content, 2048);
  EXPECT_EQ(shaped["tool_name"], "x");
  EXPECT_EQ(shaped["k10"].get<std::string>().size(), 511u);
  EXPECT_FALSE(shaped.contains("k69"));
  EXPECT_LE(core::dump_json(shaped).size(), 3072u + 60 * 6);
}

TEST(RowShaping, MetadataKeepsOnlyListedKeys) {
  EXPECT_EQ(filter_row_metadata({{"secret", 1}, {"other", "x"}}), json::object());
  EXPECT_EQ(filter_row_metadata({{"tool_use_result", 5}}), json::object());
  const json kept = filter_row_metadata(
      {{"adapter_family", "codex"},
       {"codex_turn_id", "t"},
       {"private", true},
       {"tool_use_result",
        {{"status", "completed"}, {"stdout", "dropped"}, {"task", {{"id", "1"}, {"secret", 2}}}}}});
  EXPECT_EQ(kept, json::parse(R"({"adapter_family":"codex","codex_turn_id":"t",
      "tool_use_result":{"status":"completed","task":{"id":"1"}}})"));
  EXPECT_EQ(filter_row_metadata({{"tool_use_result", {{"task", {{"x", 1}}}}}}),
            json::parse(R"({"tool_use_result":{"task":{}}})"));
}

}  // namespace
}  // namespace tavrin::engine::presentation
