// The agent's task list rebuilt from session-log rows, and the whole-log
// replay that serves the session view.

#include "engine/sessions/session_tasks.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;

json tool_use(std::string name, json input, std::string tool_id = "t1",
              std::optional<std::uint64_t> seq = {}) {
  json row{{"type", "tool_use"},
           {"content",
            {{"tool_name", std::move(name)}, {"tool_id", std::move(tool_id)}, {"input", std::move(input)}}}};
  if (seq) row["sequence"] = *seq;
  return row;
}

json tool_result(std::string tool_id, std::optional<json> task = {}, std::optional<std::uint64_t> seq = {}) {
  json row{{"type", "tool_result"}, {"content", {{"tool_id", std::move(tool_id)}, {"output", "ok"}}}};
  if (task) row["metadata"] = {{"tool_use_result", {{"task", *task}}}};
  if (seq) row["sequence"] = *seq;
  return row;
}

json todos(std::vector<json> items) {
  return json{{"todos", std::move(items)}};
}

// The snapshot as (id, subject, status word, order) lines, for compact checks.
std::vector<std::string> lines(const SessionTaskList& list) {
  std::vector<std::string> out;
  for (const auto& t : list.snapshot().tasks)
    out.push_back(t.id + "|" + t.subject + "|" + std::string(task_status_word(t.status)) + "|" +
                  std::to_string(t.order) + "|" + t.active_form.value_or("-"));
  return out;
}

TEST(SessionTaskList, RowsBuildTheList) {
  struct Case {
    std::string name;
    std::vector<json> rows;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a second to-do list replaces the first",
       {tool_use("TodoWrite", todos({{{"content", "a"}}, {{"content", "b"}}, {{"content", "c"}}})),
        tool_use("TodoWrite", todos({{{"content", "x"}, {"subject", "ignored"}, {"status", "in_progress"}},
                                     {{"subject", "y"}, {"status", "odd"}, {"activeForm", "Doing y"}}}))},
       {"1|x|in_progress|1|-", "2|y|pending|2|Doing y"}},
      {"to-dos that are not an array change nothing",
       {tool_use("write_todos", todos({{{"content", "a"}}})), tool_use("TodoWrite", {{"todos", "no"}})},
       {"1|a|pending|1|-"}},
      {"a created task takes the agent's id from its result and is updated by it",
       {tool_use("TaskCreate", {{"subject", "Write tests"}, {"activeForm", "Writing"}}),
        tool_result("t1", json{{"id", 12}}),
        tool_use("TaskUpdate", {{"taskId", "12"}, {"status", "completed"}}, "t2")},
       {"12|Write tests|completed|1|Writing"}},
      {"an update before the result finds nothing; a result without a task keeps the provisional key",
       {tool_use("TaskCreate", {{"subject", 5}, {"content", "from content"}}),
        tool_use("TaskUpdate", {{"taskId", "pending:t1x"}, {"status", "completed"}}, "t2"),
        tool_result("t1")},
       {"pending:t1|from content|pending|1|-"}},
      {"a deleted task disappears and comes back at its old order",
       {tool_use("TaskCreate", {{"subject", "one"}}, "a"),
        tool_result("a", json{{"id", "A"}, {"subject", ""}}),
        tool_use("TaskCreate", {{"subject", "two"}}, "b"), tool_result("b", json{{"id", "B"}}),
        tool_use("TaskUpdate", {{"taskId", "A"}, {"status", "deleted"}}, "c")},
       {"B|two|pending|2|-"}},
      {"a to-do list drops created tasks",
       {tool_use("TaskCreate", {{"subject", "one"}}, "a"),
        tool_use("TodoWrite", todos({{{"content", "z"}}}))},
       {"1|z|pending|1|-"}},
      {"activeForm null clears it, no key keeps it",
       {tool_use("TodoWrite",
                 todos({{{"content", "a"}, {"activeForm", "A"}}, {{"content", "b"}, {"activeForm", "B"}}})),
        tool_use("TaskUpdate", {{"taskId", "1"}, {"activeForm", nullptr}}),
        tool_use("TaskUpdate", {{"taskId", "2"}, {"subject", ""}})},
       {"1|a|pending|1|-", "2||pending|2|B"}},
  };
  for (const auto& c : cases) {
    SessionTaskList list;
    for (const auto& row : c.rows) list.apply_task_row(row);
    EXPECT_EQ(lines(list), c.expected) << c.name;
  }
}

TEST(SessionTaskList, TheSequenceGuardAppliesARowOnce) {
  SessionTaskList list;
  list.apply_task_row(tool_use("TodoWrite", todos({{{"content", "a"}}}), "t", 42));
  list.apply_task_row(tool_use("TodoWrite", todos({{{"content", "a"}}, {{"content", "b"}}}), "t", 42));
  EXPECT_EQ(list.snapshot().tasks.size(), 1u);
  EXPECT_EQ(list.as_of_sequence(), 42u);
  list.apply_task_row(tool_result("unrelated", std::nullopt, 60));
  EXPECT_EQ(list.as_of_sequence(), 42u) << "a row that changes nothing does not move it";
  list.apply_task_row(tool_use("TodoWrite", todos({{{"content", "a"}}, {{"content", "b"}}})));
  EXPECT_EQ(list.snapshot().tasks.size(), 2u) << "a row without a sequence always applies";
}

TEST(SessionTasks, ALogIsReplayedWithItsFamilyRules) {
  tavrin::testing::TempDir dir{"tavrin-tasks"};
  const auto log = dir.path() / "session.jsonl";
  EXPECT_EQ(extract_session_tasks(log, adapters::AdapterFamily::Claude)->tasks.size(), 0u) << "no log yet";

  std::ofstream out(log);
  json mcp = tool_use("mcp__tavrin__TodoWrite", todos({{{"content", "through mcp"}}}), "t", 3);
  json acp = tool_use("TodoWrite", todos({{{"content", "acp row"}}}), "t", 4);
  acp["metadata"] = {{"adapter_family", "acp"}};
  json plan{{"type", "system"},
            {"sequence", 5},
            {"content", {{"text", ""}}},
            {"metadata",
             {{"adapter_family", "codex"},
              {"transcript_hidden", true},
              {"codex_row_kind", "plan_snapshot"},
              {"codex_plan", json::array({{{"id", "s1"}, {"step", "Plan it"}, {"status", "completed"}},
                                          {{"step", "Do it"}}})}}}};
  json child = plan;
  child["sequence"] = 6;
  child["metadata"]["codex_child_thread_id"] = "child";
  child["metadata"]["codex_plan"] = json::array({{{"step", "child step"}}});
  for (const json& row : {mcp, acp, plan, child}) out << row.dump() << "\n";
  out << "{\"type\":\"tool_use\",\"sequence\":7,\"content\":{\"tool_name\":\"TodoWrite\"";  // still being
                                                                                            // written
  out.close();

  auto snapshot = extract_session_tasks(log, adapters::AdapterFamily::Claude);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->tasks.size(), 2u);
  EXPECT_EQ(snapshot->tasks[0].id, "s1");
  EXPECT_EQ(snapshot->tasks[0].status, SessionTaskStatus::Completed);
  EXPECT_EQ(snapshot->tasks[1].id, "2");
  EXPECT_EQ(snapshot->tasks[1].subject, "Do it");
  EXPECT_EQ(snapshot->as_of_sequence, 5u);

  // The mcp-prefixed call counts for a claude session.
  std::ofstream(log) << mcp.dump() << "\n" << acp.dump() << "\n";
  snapshot = extract_session_tasks(log, adapters::AdapterFamily::Claude);
  ASSERT_EQ(snapshot->tasks.size(), 1u);
  EXPECT_EQ(snapshot->tasks[0].subject, "through mcp");
  EXPECT_EQ(extract_session_tasks(log, adapters::AdapterFamily::Acp)->tasks.size(), 0u);
}

TEST(SessionTasks, ToolNamesLoseOnlyAnMcpPrefix) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"mcp__srv__TaskCreate", "TaskCreate"},
                                                                 {"mcp____TaskCreate", "mcp____TaskCreate"},
                                                                 {"mcp__srv__", "mcp__srv__"},
                                                                 {"mcp__srv", "mcp__srv"},
                                                                 {"mcp__srv__a__b", "a__b"},
                                                                 {"TodoWrite", "TodoWrite"}};
  for (const auto& [name, reduced] : cases) EXPECT_EQ(normalize_tool_name(name), reduced) << name;
}

}  // namespace
}  // namespace tavrin::engine::sessions
