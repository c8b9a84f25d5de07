// The session view's history reads: backward pages by byte offset and rows
// on chosen line ranges, over real log files.

#include "engine/sessions/message_history.hpp"

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::sessions {
namespace {

using core::storage::LineRun;
using nlohmann::json;

json row(int n, std::string type = "assistant", json content = json::object()) {
  if (content.empty()) content = {{"text", "row " + std::to_string(n)}};
  return {{"id", "r" + std::to_string(n)},
          {"timestamp", "2026-01-02T03:04:05Z"},
          {"type", std::move(type)},
          {"content", std::move(content)},
          {"sequence", n}};
}

class MessageHistoryTest : public ::testing::Test {
 protected:
  void put(const std::string& bytes) { std::ofstream(log_, std::ios::binary | std::ios::trunc) << bytes; }

  tavrin::testing::TempDir dir_{"tavrin-message-history"};
  std::filesystem::path log_ = dir_.path() / "session.jsonl";
};

// A log as sessions leave it: a header, rows, foreign and blank lines, a
// 100 KiB row, and a torn last line. Returns the ids of its complete rows.
std::vector<std::string> write_generated_log(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::string> ids;
  out << R"({"schema_version":"1","agent":"claude-code","agent_version":"1.0.0","created_at":"x"})"
      << "\n";
  for (int n = 1; n <= 400; ++n) {
    json r = row(n);
    if (n % 50 == 0) r["content"]["text"] = std::string(100 * 1024, 'z');  // a 100 KiB row
    out << r.dump() << "\n";
    ids.push_back(r["id"]);
    if (n % 7 == 0) out << "not json\n";
    if (n % 11 == 0) out << "\n";
    if (n % 13 == 0)
      out << R"({"no":"content"})"
          << "\n";
  }
  out << R"({"id":"torn","timestamp":"t","con)";
  return ids;
}

TEST_F(MessageHistoryTest, PagingBackwardsReturnsEveryRowOnceWhateverTheLimit) {
  const std::vector<std::string> ids = write_generated_log(log_);
  for (std::size_t limit : {1u, 3u, 10u, 64u, 1000u}) {
    std::vector<std::string> seen;
    std::optional<std::uint64_t> before;
    std::size_t pages = 0;
    do {
      auto page = read_messages_page(log_, before, limit, RowProjection::None);
      ASSERT_TRUE(page) << page.error().display();
      std::vector<std::string> page_ids;
      for (const json& r : page->messages) {
        page_ids.push_back(r["id"]);
        // A 100 KiB row never shares its page with an older line.
        if (r["content"]["text"].get<std::string>().size() > 65535) {
          EXPECT_EQ(&r, &page->messages.front());
        }
      }
      seen.insert(seen.begin(), page_ids.begin(), page_ids.end());
      EXPECT_NE(page->next_cursor, std::optional<std::uint64_t>(0));
      EXPECT_TRUE(!before || !page->next_cursor || *page->next_cursor < *before);
      before = page->next_cursor;
      ASSERT_LT(++pages, 5000u);
    } while (before);
    EXPECT_EQ(seen, ids) << "limit " << limit;
  }
}

TEST_F(MessageHistoryTest, PageEdges) {
  const std::string big(100 * 1024, 'b');
  const std::string first = row(1).dump() + "\n";
  const std::string second = row(2).dump() + "\n";
  const std::string large = row(3, "assistant", {{"text", big}}).dump() + "\n";
  put(first + second + large);
  const std::uint64_t size = first.size() + second.size() + large.size();

  struct Case {
    std::string label;
    std::optional<std::uint64_t> before;
    std::size_t limit;
    std::vector<std::string> ids;
    std::optional<std::uint64_t> cursor;
  };
  const Case cases[] = {
      {"limit 0", std::nullopt, 0, {}, std::nullopt},
      {"offset 0", 0, 10, {}, std::nullopt},
      {"the 100 KiB row alone", std::nullopt, 10, {"r3"}, first.size() + second.size()},
      {"past the end is the end", size + 1000, 10, {"r3"}, first.size() + second.size()},
      {"before the large row", first.size() + second.size(), 10, {"r1", "r2"}, std::nullopt},
      {"inside a line drops it", first.size() + second.size() - 3, 10, {"r1"}, std::nullopt},
      {"limit 1 then a cursor", first.size() + second.size(), 1, {"r2"}, first.size()},
  };
  for (const Case& c : cases) {
    auto page = read_messages_page(log_, c.before, c.limit, RowProjection::None);
    ASSERT_TRUE(page) << c.label;
    std::vector<std::string> ids;
    for (const json& r : page->messages) ids.push_back(r["id"]);
    EXPECT_EQ(ids, c.ids) << c.label;
    EXPECT_EQ(page->next_cursor, c.cursor) << c.label;
  }

  put(R"({"schema_version":"1"})"
      "\n");
  auto header_only = read_messages_page(log_, std::nullopt, 10, RowProjection::None);
  ASSERT_TRUE(header_only);
  EXPECT_TRUE(header_only->messages.empty());
  EXPECT_EQ(header_only->next_cursor, std::nullopt);

  EXPECT_EQ(
      read_messages_page(dir_.path() / "none.jsonl", std::nullopt, 10, RowProjection::None).error().kind,
      core::IoError::Kind::NotFound);
}

TEST_F(MessageHistoryTest, RangeSelectionKeepsTheNewestLinesWithinTheBudget) {
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    Pairs ranges;
    std::vector<LineRun> runs;
  };
  const Case cases[] = {
      {{}, {}},
      {{{0, 5}}, {}},
      {{{7, 3}}, {}},
      {{{1, 3000}, {4001, 7000}}, {{1001, 3000}, {4001, 7000}}},
      {{{5, 10}, {8, 12}}, {{5, 12}}},
      {{{1, 5000}, {9000, 9000}}, {{2, 5000}, {9000, 9000}}},
      {{{1, 4999}, {6000, 6000}, {100, 200}}, {{1, 4999}, {6000, 6000}}},
      {{{1, 5000}, {6000, 6000}, {7000, 7000}}, {{3, 5000}, {6000, 6000}, {7000, 7000}}},
      {{{1, 20000}}, {{15001, 20000}}},
      {{{3, 4}, {1, 2}}, {{1, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_range_lines(c.ranges), c.runs) << json(c.ranges).dump();
    std::uint64_t selected = 0;
    for (const LineRun& run : select_range_lines(c.ranges)) selected += run.last - run.first + 1;
    EXPECT_LE(selected, MAX_RANGE_LINES);
  }
}

TEST_F(MessageHistoryTest, RangesReadTheSameWithAndWithoutTheLineIndex) {
  write_generated_log(log_);
  // A torn last line that parses is a row for the ranges read.
  std::ofstream(log_, std::ios::app | std::ios::binary) << "x\":1,\"content\":{}}";
  std::string invalid_utf8 = row(999).dump();
  invalid_utf8.replace(invalid_utf8.find("row 999"), 7, "bad \xff\xfe");
  {
    // Rewrite with an invalid UTF-8 row in the middle of the numbering.
    std::ifstream in(log_, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    all.insert(all.find('\n') + 1, invalid_utf8 + "\n   " + row(1000).dump() + "  \n");
    put(all);
  }
  core::storage::LineIndexCache indexes;
  const std::vector<std::vector<LineRun>> run_sets = {
      {{1, 4}}, {{1, 100000}}, {{2, 2}, {3, 3}}, {{300, 320}, {500, 600}}, {{500, 100000}},
  };
  for (const auto& runs : run_sets) {
    auto plain = read_messages_ranges(log_, runs, false);
    auto indexed = read_messages_ranges(log_, runs, false, &indexes);
    ASSERT_TRUE(plain && indexed);
    EXPECT_EQ(*plain, *indexed);
  }
  auto head = read_messages_ranges(log_, {{1, 4}}, false, &indexes);
  ASSERT_EQ(head->size(), 2u);  // the header and the invalid UTF-8 line are skipped
  EXPECT_EQ((*head)[0]["id"], "r1000");
  EXPECT_EQ((*head)[1]["id"], "r1");
  auto tail = read_messages_ranges(log_, {{500, 100000}}, false, &indexes);
  ASSERT_FALSE(tail->empty());
  EXPECT_EQ(tail->back()["id"], "torn");
}

TEST_F(MessageHistoryTest, ProjectionsShapeRowsOnTheWayOut) {
  const std::string text_2049(2049, 't');
  put(row(1, "thinking", {{"text", text_2049}}).dump() + "\n" +
      row(2, "thinking", {{"text", std::string(2048, 't')}}).dump() + "\n" +
      row(3, "tool_use", {{"tool_name", "Read"}, {"tool_id", "t"}, {"input", {{"path", "a"}}}}).dump() +
      "\n");

  EXPECT_EQ(projection_from_text("preview"), RowProjection::Preview);
  EXPECT_EQ(projection_from_text("presentation"), RowProjection::Presentation);
  EXPECT_EQ(projection_from_text("Preview"), RowProjection::None);
  EXPECT_EQ(projection_from_text(std::nullopt), RowProjection::None);

  auto preview = read_messages_page(log_, std::nullopt, 10, RowProjection::Preview);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->messages.size(), 3u);
  EXPECT_EQ(preview->messages[0]["content"]["text"],
            std::string(2048, 't') + "\n\n[truncated: 2049 bytes total]");
  EXPECT_EQ(preview->messages[0]["content"]["text_original_bytes"], 2049);
  EXPECT_EQ(preview->messages[1], row(2, "thinking", {{"text", std::string(2048, 't')}}));
  EXPECT_EQ(preview->messages[2]["content"]["input"], R"({"path":"a"})");

  auto ranges_preview = read_messages_ranges(log_, {{1, 3}}, true);
  ASSERT_TRUE(ranges_preview);
  EXPECT_EQ(*ranges_preview, preview->messages);

  auto none = read_messages_page(log_, std::nullopt, 10, RowProjection::None);
  EXPECT_EQ(none->messages[0]["content"]["text"], text_2049);

  auto presentation = read_messages_page(log_, std::nullopt, 10, RowProjection::Presentation);
  ASSERT_TRUE(presentation);
  EXPECT_EQ(presentation->messages[0]["metadata"]["presentation_profile"], 2);
}

}  // namespace
}  // namespace tavrin::engine::sessions
