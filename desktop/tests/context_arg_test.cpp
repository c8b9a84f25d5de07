// The composer's chips as the prompt commands read them from `context`.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/ipc/session_commands.hpp"

namespace tavrin::desktop::ipc {
namespace {

using nlohmann::json;

TEST(ContextArg, MissingNullAndEmptyAreDifferentInputs) {
  EXPECT_EQ(*read_context_arg("send_message", json::object()), std::nullopt);
  EXPECT_EQ(*read_context_arg("send_message", {{"context", nullptr}}), std::nullopt);
  auto empty = read_context_arg("send_message", {{"context", json::array()}});
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
}

TEST(ContextArg, ItemsKeepTheirFieldsAndExtraKeys) {
  const json context = json::parse(R"([
    {"kind": "skill", "skill_id": null, "skill_name": "Review", "offset": 4},
    {"colour": "teal", "attachment_index": 4294967295, "container_id": "acme/app"}
  ])");
  auto read = read_context_arg("start_session", {{"context", context}});
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ((*read)->size(), 2u);
  const core::ContextItem& skill = (**read)[0];
  EXPECT_EQ(skill.kind, "skill");
  EXPECT_FALSE(skill.skill_id);
  EXPECT_EQ(skill.skill_name, "Review");
  EXPECT_EQ(skill.offset, 4u);
  const core::ContextItem& bare = (**read)[1];
  EXPECT_EQ(bare.kind, "") << "a missing kind is empty";
  EXPECT_EQ(bare.attachment_index, 4294967295u);
  ASSERT_EQ(bare.extra.size(), 2u);
  EXPECT_EQ(*bare.extra.at("colour"), "teal");
  EXPECT_EQ(*bare.extra.at("container_id"), "acme/app");
}

TEST(ContextArg, AWrongTypeAnywhereRefusesTheCommand) {
  const char* bad[] = {
      R"({"kind": "task"})",
      R"([{"kind": null}])",
      R"([{"kind": "file", "offset": -1}])",
      R"([{"kind": "file", "offset": 1.5}])",
      R"([{"kind": "file", "attachment_index": 4294967296}])",
      R"([{"kind": "file", "path": 7}])",
      R"(["file"])",
  };
  for (const char* text : bad) {
    auto refused = read_context_arg("steer_session", {{"context", json::parse(text)}});
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().kind, CommandError::Kind::Internal);
    EXPECT_TRUE(refused.error().message.starts_with("invalid args `context` for command `steer_session`: "))
        << refused.error().message;
  }
}

}  // namespace
}  // namespace tavrin::desktop::ipc
