#include "engine/assistants/channel_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::assistants {
namespace {

using tavrin::testing::TempDir;
using tavrin::testing::write_file;

// The two members of a channel message this unit looks at.
struct Message {
  std::uint64_t sequence = 0;
  ChannelClientStatus client_status = ChannelClientStatus::Sending;
};

std::optional<Message> parse_message(std::string_view line) {
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.contains("sequence")) return std::nullopt;
  return Message{value["sequence"].get<std::uint64_t>(), ChannelClientStatus::Sending};
}

class ChannelLogTest : public ::testing::Test {
 protected:
  void write_statuses(std::string_view json) { write_file(dir_ / ".tavrin" / "channel-status.json", json); }
  std::vector<Message> messages(std::initializer_list<std::uint64_t> sequences) {
    std::vector<Message> list;
    for (auto sequence : sequences) list.push_back({sequence, ChannelClientStatus::Sending});
    return list;
  }
  TempDir dir_{"tavrin-channel"};
};

TEST_F(ChannelLogTest, StatusFileOverridesStoredStates) {
  write_statuses(R"({"statuses":{"7":"read","+9":"queued","-3":"read","5a":"read","":"read",)"
                 R"("99999999999999999999":"read"},"other":1})");
  auto list = messages({7, 8, 9, 3, 5});
  apply_channel_statuses(list, dir_.path());
  EXPECT_EQ(list[0].client_status, ChannelClientStatus::Read);
  EXPECT_EQ(list[1].client_status, ChannelClientStatus::Sending);
  EXPECT_EQ(list[2].client_status, ChannelClientStatus::Queued);
  EXPECT_EQ(list[3].client_status, ChannelClientStatus::Sending);
  EXPECT_EQ(list[4].client_status, ChannelClientStatus::Sending);
}

TEST_F(ChannelLogTest, UnusableStatusFilesChangeNothing) {
  for (std::string_view text : {R"({"statuses":{"7":"read","8":"lost"}})", "{\"statuses\":", "[]", "{}"}) {
    write_statuses(text);
    auto list = messages({7});
    apply_channel_statuses(list, dir_.path());
    EXPECT_EQ(list[0].client_status, ChannelClientStatus::Sending) << text;
  }
  auto list = messages({7});
  apply_channel_statuses(list, dir_ / "no-such-folder");
  EXPECT_EQ(list[0].client_status, ChannelClientStatus::Sending);
}

TEST_F(ChannelLogTest, PagesAndTailCarryTheStatuses) {
  auto empty =
      read_channel_page<Message>(dir_ / "channel.jsonl", std::nullopt, 10, dir_.path(), parse_message);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->messages.empty());
  EXPECT_FALSE(empty->has_more);

  std::string log;
  for (int i = 1; i <= 5; ++i) log += R"({"sequence":)" + std::to_string(i) + "}\n";
  write_file(dir_ / "channel.jsonl", log);
  write_statuses(R"({"statuses":{"5":"delivered"}})");
  auto page = read_channel_page<Message>(dir_ / "channel.jsonl", std::nullopt, 2, dir_.path(), parse_message);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->messages.size(), 2u);
  EXPECT_EQ(page->messages[1].sequence, 5u);
  EXPECT_EQ(page->messages[1].client_status, ChannelClientStatus::Delivered);
  EXPECT_TRUE(page->has_more);
  auto older =
      read_channel_page<Message>(dir_ / "channel.jsonl", page->next_before, 10, dir_.path(), parse_message);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->messages.size(), 3u);
  EXPECT_FALSE(older->has_more);

  auto tail = read_channel_tail<Message>(dir_ / "channel.jsonl", 1, dir_.path(), parse_message);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), 1u);
  EXPECT_EQ((*tail)[0].client_status, ChannelClientStatus::Delivered);
  auto no_tail = read_channel_tail<Message>(dir_ / "none.jsonl", 1, dir_.path(), parse_message);
  ASSERT_TRUE(no_tail);
  EXPECT_TRUE(no_tail->empty());
}

}  // namespace
}  // namespace tavrin::engine::assistants
