// Chunked reads of one long text field of a stored row.

#include "engine/sessions/event_field_chunk.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;

class EventFieldChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(log_);
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const json rows[] = {
        {{"sequence", 1},
         {"type", "tool_result"},
         {"content", {{"tool_id", "t"}, {"output", std::string(100000, 'o')}}}},
        {{"sequence", 2}, {"type", "tool_result"}, {"content", {{"output", std::string(3000000, 'b')}}}},
        // A character straddles byte 65536.
        {{"sequence", 3},
         {"type", "assistant"},
         {"content", {{"text", std::string(65535, 'a') + euro + "tail"}}}},
        {{"sequence", 4},
         {"type", "tool_use"},
         {"content", {{"input", {{"b", 1}, {"a", "x y"}}}, {"error", 7}}}},
    };
    for (const auto& row : rows) out << row.dump() << "\n";
  }
  tavrin::testing::TempDir dir_{"tavrin-event-field"};
  std::filesystem::path log_ = dir_.path() / "session.jsonl";
};

TEST_F(EventFieldChunkTest, ChunksPageThroughAFieldUpToTheServerCap) {
  struct Case {
    std::uint64_t sequence;
    std::string field;
    std::uint64_t offset;
    std::uint64_t returned;
    std::uint64_t total;
    bool has_more;
    bool truncated;
  };
  const Case cases[] = {
      {1, "content.output", 0, 65536, 100000, true, false},
      {1, "content.output", 65536, 34464, 100000, false, false},
      {1, "content.output", 100000, 0, 100000, false, false},
      {2, "content.output", 2031616, 65536, 3000000, false, true},
      {2, "content.output", 1966080, 65536, 3000000, true, false},
      {3, "content.text", 0, 65535, 65542, true, false},
      {3, "content.text", 65535, 7, 65542, false, false},
      {4, "content.input", 0, 17, 17, false, false},
      {4, "content.error", 0, 0, 0, false, false},
      {4, "content.output", 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    auto chunk = read_event_field_chunk(log_, c.sequence, c.field, c.offset);
    ASSERT_TRUE(chunk) << c.sequence << " " << c.offset << " " << chunk.error().code;
    EXPECT_EQ(chunk->bytes_returned, c.returned) << c.sequence << " " << c.offset;
    EXPECT_EQ(chunk->data.size(), c.returned);
    EXPECT_EQ(chunk->total_bytes, c.total);
    EXPECT_EQ(chunk->has_more, c.has_more) << c.sequence << " " << c.offset;
    EXPECT_EQ(chunk->truncated_at_server, c.truncated) << c.sequence << " " << c.offset;
    EXPECT_EQ(chunk->offset, c.offset);
    EXPECT_EQ(chunk->field, c.field);
  }
  EXPECT_EQ(read_event_field_chunk(log_, 4, "content.input", 0)->data, R"({"a":"x y","b":1})");
  EXPECT_EQ(read_event_field_chunk(log_, 3, "content.text", 65535)->data, "\xE2\x82\xACtail");
}

TEST_F(EventFieldChunkTest, RefusalsNameTheirCode) {
  struct Case {
    std::filesystem::path path;
    std::uint64_t sequence;
    std::string field;
    std::uint64_t offset;
    std::string code;
  };
  const Case cases[] = {
      {log_, 1, "content.secret", 0, "invalid_field"},
      {log_, 1, "metadata", 0, "invalid_field"},
      {log_, 9, "content.output", 0, "sequence_not_found"},
      {log_, 1, "content.output", 100001, "offset_out_of_range"},
      {log_, 2, "content.output", 2097152, "offset_exceeds_max_expand"},
      {dir_.path() / "missing.jsonl", 1, "content.output", 0, "read_error"},
  };
  for (const auto& c : cases) {
    auto refused = read_event_field_chunk(c.path, c.sequence, c.field, c.offset);
    ASSERT_FALSE(refused) << c.code;
    EXPECT_EQ(refused.error().code, c.code);
  }
}

}  // namespace
}  // namespace tavrin::engine::sessions
