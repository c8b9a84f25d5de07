// The read-only session-data commands of the session view: the agent's task
// list and chunked reads of long event fields, each of the named work item.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "desktop/ipc/session_commands.hpp"
#include "desktop/tests/support/desktop_context.hpp"

namespace tavrin::desktop::ipc {
namespace {

using nlohmann::json;

class SessionDataCommandsTest : public ::testing::Test {
 protected:
  AppState& state() { return *env_.shell->app; }

  core::WorkItemFull stored(core::WorkItemKind kind) {
    return env_.store_work_item(core::WorkItemStatus::Stopped, std::move(kind));
  }

  core::WorkItemFull with_log(const std::vector<json>& rows) {
    const auto path = dir_.path() / (core::Uuid::new_v4().to_string() + ".jsonl");
    std::ofstream out(path);
    for (const auto& row : rows) out << row.dump() << "\n";
    return stored(core::InteractiveKind{core::AgentBinding{"claude-code", path.string(), {}}});
  }

  testing::DesktopContext env_;
  tavrin::testing::TempDir dir_{"tavrin-session-data"};
};

TEST_F(SessionDataCommandsTest, TheTaskListIsReplayedFromTheSessionLog) {
  const json rows[] = {
      {{"sequence", 1}, {"type", "user"}, {"content", {{"text", "plan it"}}}},
      {{"sequence", 2},
       {"type", "tool_use"},
       {"content",
        {{"tool_name", "TodoWrite"},
         {"tool_id", "t1"},
         {"input",
          {{"todos",
            {{{"content", "Read"}, {"status", "completed"}},
             {{"content", "Write"}, {"status", "in_progress"}, {"activeForm", "Writing"}},
             {{"content", "Gone"}, {"status", "deleted"}}}}}}}}},
      {{"sequence", 3}, {"type", "assistant"}, {"content", {{"text", "done"}}}},
  };
  const core::WorkItemFull w = with_log({rows[0], rows[1], rows[2]});
  auto reply = get_session_tasks(state(), {{"workItemId", w.id.to_string()}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["asOfSequence"], 2);
  json tasks = (*reply)["tasks"];
  std::sort(tasks.begin(), tasks.end(), [](const json& a, const json& b) { return a["order"] < b["order"]; });
  EXPECT_EQ(tasks, json::parse(R"([
    {"id":"1","subject":"Read","activeForm":null,"status":"completed","order":1},
    {"id":"2","subject":"Write","activeForm":"Writing","status":"in_progress","order":2}])"));
}

TEST_F(SessionDataCommandsTest, SessionsWithoutALogAndBadIdsAreAnswered) {
  const core::WorkItemFull no_log =
      stored(core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}});
  const core::WorkItemFull automated = stored(core::AutomatedKind{core::Uuid::new_v4(), "flow", 1, 2});
  const core::WorkItemFull missing_file = stored(
      core::InteractiveKind{core::AgentBinding{"claude-code", (dir_.path() / "none.jsonl").string(), {}}});

  EXPECT_EQ(*get_session_tasks(state(), {{"workItemId", no_log.id.to_string()}}),
            (json{{"tasks", json::array()}, {"asOfSequence", 0}}));
  EXPECT_EQ(*get_session_tasks(state(), {{"workItemId", missing_file.id.to_string()}}),
            (json{{"tasks", json::array()}, {"asOfSequence", 0}}));

  const std::string unknown = core::Uuid::new_v4().to_string();
  struct Case {
    std::string command;
    std::string id;
    CommandError error;
  };
  const Case cases[] = {
      {"get_session_tasks", "nope", CommandError::validation("work_item_id", "Invalid UUID format")},
      {"get_session_tasks", automated.id.to_string(),
       CommandError::not_found("session", automated.id.to_string())},
      {"get_session_tasks", unknown, CommandError::not_found("work_item", unknown)},
      {"get_event_field", "nope", CommandError::validation("work_item_id", "Invalid UUID format")},
      {"get_event_field", automated.id.to_string(),
       CommandError::not_found("session", automated.id.to_string())},
      {"get_event_field", no_log.id.to_string(), CommandError::not_found("session", no_log.id.to_string())},
      {"get_event_field", missing_file.id.to_string(),
       CommandError::not_found("session", missing_file.id.to_string())},
      {"get_event_field", unknown, CommandError::not_found("work_item", unknown)},
  };
  for (const auto& c : cases) {
    const json args{{"workItemId", c.id}, {"sequence", 1}, {"field", "content.output"}, {"offset", 0}};
    auto refused =
        c.command == "get_session_tasks" ? get_session_tasks(state(), args) : get_event_field(state(), args);
    ASSERT_FALSE(refused) << c.command << " " << c.id;
    EXPECT_EQ(refused.error(), c.error) << c.command << " " << c.id << ": " << refused.error().message;
  }
}

TEST_F(SessionDataCommandsTest, LongFieldsArePagedInChunks) {
  const std::string output_64k(65536, 'k');
  const std::string output_2m(2 * 1024 * 1024 + 10, 'm');
  const core::WorkItemFull w = with_log({
      {{"sequence", 1}, {"type", "tool_result"}, {"content", {{"tool_id", "a"}, {"output", output_64k}}}},
      {{"sequence", 2}, {"type", "tool_result"}, {"content", {{"tool_id", "b"}, {"output", output_2m}}}},
  });
  auto read = [&](std::uint64_t sequence, std::uint64_t offset, std::string field = "content.output") {
    return get_event_field(
        state(),
        {{"workItemId", w.id.to_string()}, {"sequence", sequence}, {"field", field}, {"offset", offset}});
  };

  auto whole = read(1, 0);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(*whole, (json{{"sequence", 1},
                          {"field", "content.output"},
                          {"offset", 0},
                          {"bytesReturned", 65536},
                          {"totalBytes", 65536},
                          {"data", output_64k},
                          {"hasMore", false},
                          {"truncatedAtServer", false}}));

  // Paging the 2 MiB field stops at the server cap.
  std::uint64_t offset = 0;
  std::size_t pages = 0;
  std::string seen;
  for (;;) {
    auto page = read(2, offset);
    ASSERT_TRUE(page) << page.error().message;
    seen += (*page)["data"].get<std::string>();
    offset += (*page)["bytesReturned"].get<std::uint64_t>();
    ++pages;
    if (!(*page)["hasMore"].get<bool>()) {
      EXPECT_TRUE((*page)["truncatedAtServer"].get<bool>());
      break;
    }
    ASSERT_LT(pages, 40u);
  }
  EXPECT_EQ(pages, 32u);
  EXPECT_EQ(seen.size(), 2097152u);
  EXPECT_EQ(read(2, offset).error(), CommandError::internal("get_event_field: offset_exceeds_max_expand"));
  EXPECT_EQ(read(1, 0, "content.nope").error(), CommandError::internal("get_event_field: invalid_field"));
  EXPECT_EQ(read(7, 0).error(), CommandError::internal("get_event_field: sequence_not_found"));
  EXPECT_EQ(
      get_event_field(
          state(),
          {{"workItemId", w.id.to_string()}, {"sequence", -1}, {"field", "content.output"}, {"offset", 0}})
          .error(),
      CommandError::internal("invalid args `sequence` for command `get_event_field`: invalid type: expected "
                             "an unsigned integer"));
}

}  // namespace
}  // namespace tavrin::desktop::ipc
