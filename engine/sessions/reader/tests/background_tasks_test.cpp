#include "engine/sessions/reader/background_tasks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::sessions::reader {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const MonotonicTime t0 = MonotonicTime{} + 1000h;

core::SessionRow bash_call(std::string id, json input) {
  core::JsonMap map;
  for (auto it = input.begin(); it != input.end(); ++it) map.emplace(it.key(), core::JsonValue(it.value()));
  return core::SessionRow::make(core::RowType::ToolUse,
                                core::ToolUseContent{std::move(id), "Bash", std::move(map)});
}

core::SessionRow system_row(std::string key, json value) {
  core::SessionRow row =
      core::SessionRow::make(core::RowType::System, core::SystemContent{"task", core::SystemLevel::Info});
  row.metadata = core::JsonMap{{std::move(key), core::JsonValue(std::move(value))}};
  return row;
}

core::SessionRow started(std::string task, std::string type, std::string tool_use_id,
                         json extra = json::object()) {
  json value = {{"task_id", task}, {"task_type", type}, {"tool_use_id", tool_use_id}};
  value.update(extra);
  return system_row("task_started", value);
}

core::SessionRow assistant(json metadata = nullptr) {
  core::SessionRow row =
      core::SessionRow::make(core::RowType::Assistant, core::TextContent{"hi", std::nullopt});
  if (metadata.is_object()) {
    row.metadata.emplace();
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
      row.metadata->emplace(it.key(), core::JsonValue(it.value()));
  }
  return row;
}

TEST(BackgroundTasks, AShellsDeadlineFollowsItsCallsTimeLimitWhicheverRowComesFirst) {
  struct Case {
    std::string name;
    json input;
    json started_extra;
    bool started_first;
    std::optional<std::chrono::milliseconds> deadline;
  };
  const std::vector<Case> cases = {
      {"no timeout", {{"run_in_background", true}}, json::object(), false, 120s},
      {"a long timeout is capped",
       {{"run_in_background", true}, {"timeout", 900000}},
       json::object(),
       false,
       600s},
      {"timeout 0 means the default",
       {{"run_in_background", true}, {"timeout", 0}},
       json::object(),
       false,
       120s},
      {"a fractional timeout keeps its whole milliseconds",
       {{"run_in_background", true}, {"timeout", 1500.9}},
       json::object(),
       false,
       1500ms},
      {"a negative timeout is no timeout",
       {{"run_in_background", true}, {"timeout", -5}},
       json::object(),
       false,
       120s},
      {"task reported before the call", {{"run_in_background", true}}, json::object(), true, 120s},
      {"not backgrounded by the agent's report",
       {{"run_in_background", true}},
       {{"is_backgrounded", false}},
       false,
       std::nullopt},
      {"owned by a sub-agent",
       {{"run_in_background", true}},
       {{"owned_by_subagent", true}},
       false,
       std::nullopt},
      {"a foreground call", {{"run_in_background", false}}, json::object(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundTaskRegistry registry;
    if (c.started_first) {
      registry.track(started("shell", "local_bash", "call", c.started_extra), false, t0);
      registry.track(bash_call("call", c.input), true, t0 + 5s);
    } else {
      registry.track(bash_call("call", c.input), true, t0 - 5s);
      registry.track(started("shell", "local_bash", "call", c.started_extra), false, t0);
    }
    auto task = registry.task("shell");
    ASSERT_TRUE(task);
    if (c.deadline) {
      ASSERT_TRUE(task->deadline);
      EXPECT_EQ(*task->deadline - t0, *c.deadline);
    } else {
      EXPECT_FALSE(task->deadline);
    }
  }
}

TEST(BackgroundTasks, Only64BashCallsWaitForTheirTask) {
  BackgroundTaskRegistry registry;
  for (int i = 0; i < 65; ++i)
    registry.track(bash_call("call-" + std::to_string(i), {{"run_in_background", true}}), true, t0);
  EXPECT_EQ(registry.pending_bash_calls(), 64u);
  registry.track(started("first", "local_bash", "call-0"), false, t0);
  registry.track(started("last", "local_bash", "call-64"), false, t0);
  EXPECT_FALSE(registry.task("first")->deadline);
  EXPECT_TRUE(registry.task("last")->deadline);
}

TEST(BackgroundTasks, NotificationsNameTheirTaskByIdOrOutputFile) {
  const std::vector<std::pair<json, bool>> cases = {
      {{{"task_id", "b7x2"}}, true},
      {{{"output_file", "/tmp/tasks/b7x2.output"}}, true},
      {{{"output_file", "/tmp/tasks/.output"}}, false},
      {{{"output_file", "/tmp/tasks/log.txt"}}, false},
      {{{"task_id", ""}, {"output_file", "/x/b7x2.output"}}, true},
      {{{"task_id", 7}}, false},
  };
  for (const auto& [notification, removed] : cases) {
    SCOPED_TRACE(notification.dump());
    BackgroundTaskRegistry registry;
    registry.track(started("b7x2", "local_bash", "call"), false, t0);
    registry.track(system_row("task_notification", notification), false, t0);
    EXPECT_EQ(!registry.task("b7x2").has_value(), removed);
  }
}

TEST(BackgroundTasks, SubAgentRowsRefreshTheirTaskWithoutCountingAsRootOutput) {
  BackgroundTaskRegistry registry;
  registry.track(started("agent", "local_agent", "spawn-1"), false, t0);
  auto snapshot = registry.take_turn_snapshot(t0 + 1s);
  EXPECT_TRUE(snapshot.blocking);
  // Ten minutes later the sub-agent would count as idle, but it just spoke.
  registry.track(assistant({{"parent_tool_use_id", "spawn-1"}}), true, t0 + 590s);
  snapshot = registry.take_turn_snapshot(t0 + 900s);
  EXPECT_TRUE(snapshot.blocking);
  EXPECT_EQ(snapshot.token, 0u);
  // A null parent id counts as the main agent's row.
  registry.track(assistant({{"parent_tool_use_id", nullptr}}), true, t0 + 901s);
  snapshot = registry.take_turn_snapshot(t0 + 2000s);
  EXPECT_FALSE(snapshot.blocking);
  EXPECT_EQ(snapshot.token, 1u);
}

TEST(BackgroundTasks, TheHoldWaitsForDeadlinesAndThenForQuietAfterTheLastShellEnded) {
  BackgroundTaskRegistry registry(30s);
  registry.track(bash_call("call", {{"run_in_background", true}}), true, t0);
  registry.track(started("shell", "local_bash", "call"), false, t0);
  auto snapshot = registry.take_turn_snapshot(t0 + 1s);
  ASSERT_TRUE(snapshot.earliest_deadline);
  EXPECT_EQ(*snapshot.earliest_deadline, t0 + 120s);
  EXPECT_TRUE(snapshot.pending);
  EXPECT_FALSE(snapshot.blocking);

  auto verdict = registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 10s);
  EXPECT_EQ(verdict.kind, HoldVerdict::Kind::WaitUntil);
  EXPECT_EQ(verdict.until, t0 + 120s);

  // The shell reports its end with no root output since: quiet for 30 s first.
  registry.track(system_row("task_notification", {{"task_id", "shell"}}), false, t0 + 130s);
  verdict = registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 131s);
  EXPECT_EQ(verdict.kind, HoldVerdict::Kind::WaitUntil);
  EXPECT_EQ(verdict.until, t0 + 160s);
  EXPECT_EQ(registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 161s).kind,
            HoldVerdict::Kind::Lapsed);

  // Root output or a newer snapshot makes the armed hold stale.
  registry.track(assistant(), true, t0 + 162s);
  EXPECT_EQ(registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 163s).kind, HoldVerdict::Kind::Stale);
  auto next = registry.take_turn_snapshot(t0 + 164s);
  EXPECT_EQ(registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 165s).kind, HoldVerdict::Kind::Stale);
  EXPECT_EQ(registry.evaluate_hold(next.epoch, next.token, t0 + 165s).kind, HoldVerdict::Kind::Lapsed);
}

TEST(BackgroundTasks, ATaskThatEndsAfterRootOutputBlocksUntilTheAgentSpeaksAgain) {
  BackgroundTaskRegistry registry;
  registry.track(assistant(), true, t0);
  registry.track(started("sub", "local_agent", "spawn"), false, t0);
  registry.track(system_row("task_notification", {{"task_id", "sub"}}), false, t0 + 1s);
  EXPECT_TRUE(registry.take_turn_snapshot(t0 + 2s).blocking);
  // The per-turn record is reset by the snapshot.
  EXPECT_FALSE(registry.take_turn_snapshot(t0 + 3s).blocking);
}

TEST(BackgroundTasks, AnActiveSubAgentHoldsTheHold) {
  BackgroundTaskRegistry registry;
  registry.track(started("sub", "local_agent", "spawn"), false, t0);
  const auto snapshot = registry.take_turn_snapshot(t0);
  EXPECT_EQ(registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 300s).kind,
            HoldVerdict::Kind::AgentActive);
  EXPECT_EQ(registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 600s).kind,
            HoldVerdict::Kind::AgentActive);
  EXPECT_EQ(registry.evaluate_hold(snapshot.epoch, snapshot.token, t0 + 601s).kind,
            HoldVerdict::Kind::Lapsed);
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader
