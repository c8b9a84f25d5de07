// The session view's history reads and the routines the session commands
// share, against work items stored in a temporary data root.

#include "desktop/ipc/session_history_commands.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "desktop/ipc/session_command_routines.hpp"
#include "desktop/tests/support/desktop_context.hpp"
#include "engine/app_context.hpp"

namespace tavrin::desktop::ipc {
namespace {

using nlohmann::json;

json row(int n, json content) {
  return {{"id", "r" + std::to_string(n)},
          {"timestamp", "2026-01-02T03:04:05Z"},
          {"type", "thinking"},
          {"content", std::move(content)},
          {"sequence", n}};
}

class SessionHistoryCommandsTest : public ::testing::Test {
 protected:
  AppState& state() { return *env_.shell->app; }

  core::WorkItemFull stored(core::WorkItemKind kind) {
    return env_.store_work_item(core::WorkItemStatus::Stopped, std::move(kind));
  }

  core::WorkItemFull at_path(const std::filesystem::path& path, std::uint64_t generation = 0) {
    core::HarnessConversationState harness;
    harness.context_generation = generation;
    return stored(core::InteractiveKind{core::AgentBinding{"claude-code", path.string(), harness}});
  }
  core::WorkItemFull with_log(const std::string& bytes, std::uint64_t generation = 0) {
    const auto path = dir_.path() / (core::Uuid::new_v4().to_string() + ".jsonl");
    std::ofstream(path, std::ios::binary) << bytes;
    return at_path(path, generation);
  }
  static std::vector<std::string> ids(const json& reply) {
    std::vector<std::string> out;
    for (const json& r : reply["messages"]) out.push_back(r["id"]);
    return out;
  }

  testing::DesktopContext env_;
  tavrin::testing::TempDir dir_{"tavrin-session-history"};
};

TEST_F(SessionHistoryCommandsTest, WorkItemsWithoutALogReadEmptyAndBadIdsAreRefused) {
  const core::WorkItemFull no_log =
      stored(core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}});
  const core::WorkItemFull missing_file = at_path(dir_.path() / "gone.jsonl", 4);
  const core::WorkItemFull automated = stored(core::AutomatedKind{core::Uuid::new_v4(), "flow", 1, 2});
  const std::string unknown = core::Uuid::new_v4().to_string();

  for (const auto& w : {no_log, missing_file}) {
    EXPECT_EQ(*get_messages(state(), {{"workItemId", w.id.to_string()}, {"limit", 10}}),
              (json{{"messages", json::array()}, {"next_cursor", nullptr}}));
    EXPECT_EQ(*get_messages_ranges(state(), {{"workItemId", w.id.to_string()}, {"ranges", {{1, 2}}}}),
              (json{{"messages", json::array()}, {"contextGeneration", 0}}));
  }

  // The id as the caller gave it names the automated session.
  const std::string braced = "{" + automated.id.to_string() + "}";
  struct Case {
    std::string id;
    CommandError error;
  };
  const Case cases[] = {
      {"nope", CommandError::validation("work_item_id", "Invalid UUID format")},
      {automated.id.to_string() + " ", CommandError::validation("work_item_id", "Invalid UUID format")},
      {braced, CommandError::not_found("session", braced)},
      {unknown, CommandError::not_found("work_item", unknown)},
  };
  for (const auto& c : cases) {
    auto messages = get_messages(state(), {{"workItemId", c.id}, {"limit", 10}});
    auto ranges = get_messages_ranges(state(), {{"workItemId", c.id}, {"ranges", {{1, 2}}}});
    ASSERT_FALSE(messages) << c.id;
    ASSERT_FALSE(ranges) << c.id;
    EXPECT_EQ(messages.error(), c.error) << c.id;
    EXPECT_EQ(ranges.error(), c.error) << c.id;
  }
}

TEST_F(SessionHistoryCommandsTest, MessagesArePagedBackwardsWithTheirCursor) {
  std::string bytes = R"({"schema_version":"1","agent":"claude-code"})"
                      "\n";
  for (int n = 1; n <= 5; ++n) bytes += row(n, {{"text", "t" + std::to_string(n)}}).dump() + "\n";
  bytes += R"({"id":"torn")";
  const core::WorkItemFull w = with_log(bytes);
  const std::string id = w.id.to_string();

  auto newest = get_messages(state(), {{"workItemId", id}, {"limit", 2}});
  ASSERT_TRUE(newest) << newest.error().message;
  EXPECT_EQ(ids(*newest), (std::vector<std::string>{"r4", "r5"}));
  ASSERT_TRUE((*newest)["next_cursor"].is_number_unsigned());

  auto older =
      get_messages(state(), {{"workItemId", id}, {"limit", 10}, {"beforeOffset", (*newest)["next_cursor"]}});
  ASSERT_TRUE(older) << older.error().message;
  EXPECT_EQ(ids(*older), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_TRUE((*older)["next_cursor"].is_null());

  EXPECT_EQ(*get_messages(state(), {{"workItemId", id}, {"limit", 0}}),
            (json{{"messages", json::array()}, {"next_cursor", nullptr}}));
  EXPECT_EQ(
      *get_messages(state(),
                    {{"workItemId", id}, {"limit", 10}, {"beforeOffset", nullptr}, {"projection", nullptr}}),
      *get_messages(state(), {{"workItemId", id}, {"limit", 10}}));
}

TEST_F(SessionHistoryCommandsTest, RangesCarryTheContextGenerationAndOnlyPreviewProjects) {
  const std::string long_text(3000, 'l');
  std::string bytes = R"({"schema_version":"1"})"
                      "\n";
  for (int n = 1; n <= 6; ++n) bytes += row(n, {{"text", n == 2 ? long_text : "short"}}).dump() + "\n";
  const core::WorkItemFull w = with_log(bytes, 7);
  const std::string id = w.id.to_string();

  auto read = [&](json ranges, json projection = nullptr) {
    auto reply = get_messages_ranges(
        state(), {{"workItemId", id}, {"ranges", std::move(ranges)}, {"projection", projection}});
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply : json();
  };
  const json both = read({{1, 3}, {6, 7}});
  EXPECT_EQ(both["contextGeneration"], 7);
  EXPECT_EQ(ids(both), (std::vector<std::string>{"r1", "r2", "r5", "r6"}));
  EXPECT_EQ(both["messages"][1]["content"]["text"], long_text);

  EXPECT_EQ(ids(read({{5, 10}, {8, 12}})), (std::vector<std::string>{"r4", "r5", "r6"}));
  EXPECT_EQ(read(json::array()), (json{{"messages", json::array()}, {"contextGeneration", 7}}));
  EXPECT_EQ(read({{0, 5}, {7, 3}}), (json{{"messages", json::array()}, {"contextGeneration", 7}}));
  EXPECT_EQ(read({{3, 3}}, "presentation")["messages"][0]["content"]["text"], long_text);
  EXPECT_EQ(read({{3, 3}}, "PREVIEW")["messages"][0]["content"]["text"], long_text);
  const json preview = read({{3, 3}}, "preview")["messages"][0]["content"];
  EXPECT_EQ(preview["text_original_bytes"], 3000);
  EXPECT_EQ(preview["text"], std::string(2048, 'l') + "\n\n[truncated: 3000 bytes total]");
}

TEST_F(SessionHistoryCommandsTest, ArgumentsOfTheWrongShapeAreRefusedBeforeReading) {
  const std::string id = with_log(row(1, {{"text", "x"}}).dump() + "\n").id.to_string();
  const json refused_ranges[] = {json::object(), json(5),        json{{1, 2, 3}},     json{{1}},
                                 json{{-1, 2}},  json{{1.5, 2}}, json{json{{"a", 1}}}};
  for (const json& ranges : refused_ranges) {
    auto reply = get_messages_ranges(state(), {{"workItemId", id}, {"ranges", ranges}});
    ASSERT_FALSE(reply) << ranges.dump();
    EXPECT_TRUE(reply.error().message.starts_with("invalid args `ranges` for command `get_messages_ranges`"))
        << reply.error().message;
  }
  const json refused_pages[] = {{{"workItemId", id}},
                                {{"workItemId", id}, {"limit", -1}},
                                {{"workItemId", id}, {"limit", 2}, {"beforeOffset", -4}},
                                {{"workItemId", id}, {"limit", 2}, {"projection", 3}},
                                {{"limit", 2}}};
  for (const json& args : refused_pages) {
    auto reply = get_messages(state(), args);
    ASSERT_FALSE(reply) << args.dump();
    EXPECT_TRUE(reply.error().message.starts_with("invalid args `")) << reply.error().message;
  }
}

TEST_F(SessionHistoryCommandsTest, AnUnreadableLogIsAnIoError) {
  // A folder where the log should be: found, but it cannot be read as a file.
  const auto folder = dir_.path() / "folder.jsonl";
  std::filesystem::create_directory(folder);
  const std::string id = at_path(folder).id.to_string();
  auto page = get_messages(state(), {{"workItemId", id}, {"limit", 2}});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, CommandError::Kind::IoError);
  EXPECT_EQ(page.error().to_json()["type"], "io_error");
  auto ranges = get_messages_ranges(state(), {{"workItemId", id}, {"ranges", {{1, 2}}}});
  ASSERT_FALSE(ranges);
  EXPECT_EQ(ranges.error().kind, CommandError::Kind::IoError);
}

TEST_F(SessionHistoryCommandsTest, ResolvingTheSessionLog) {
  const auto log = dir_.path() / "x" / ".." / "kept.jsonl";
  std::filesystem::create_directories(dir_.path() / "x");
  std::ofstream(log) << "";
  const core::WorkItemFull w = at_path(log, 2);
  auto found = resolve_session_log(*env_.context, w.id, w.id.to_string());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (SessionLogLocation{log.string(), 2}));  // the stored text, not normalised

  std::filesystem::remove(log);
  auto deleted = resolve_session_log(*env_.context, w.id, w.id.to_string());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, std::nullopt);
}

TEST(SessionCommandRoutines, TurnCompletedWhilePausedOnlyForTheBooleanTrue) {
  struct Case {
    std::optional<json> value;
    bool expected;
  };
  const Case cases[] = {
      {json(true), true}, {json(false), false}, {json("true"), false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    core::WorkItemFull item;
    core::AgentBinding binding{"codex", std::nullopt, {}};
    if (c.value)
      binding.harness_state.metadata.insert_or_assign("tavrin_turn_completed_while_paused", *c.value);
    item.kind = core::InteractiveKind{binding};
    EXPECT_EQ(turn_completed_while_paused(item), c.expected) << (c.value ? c.value->dump() : "absent");
  }
  core::WorkItemFull automated;
  automated.kind = core::AutomatedKind{core::Uuid::new_v4(), "flow", 1, 2};
  EXPECT_FALSE(turn_completed_while_paused(automated));
}

TEST(SessionCommandRoutines, ImageMimeTypeByTheEndingOfTheName) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {".png", "image/png"},        {"shot.PNG", "image/png"}, {"a.jpg", "image/jpeg"},
      {"photo.jpeg", "image/jpeg"}, {"x.JpEg", "image/jpeg"},  {"anim.gif", "image/gif"},
      {"p.webp", "image/webp"},     {"old.bmp", "image/bmp"},  {"scan.tiff", std::nullopt},
      {"png", std::nullopt},        {"", std::nullopt},        {"notes.txt", std::nullopt},
      {"png.zip", std::nullopt},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(image_mime_type_for_name(name), type) << name;
}

}  // namespace
}  // namespace tavrin::desktop::ipc
