#include "engine/sessions/reader/turn_completion.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using namespace std::chrono_literals;
using adapters::AdapterEvent;
using nlohmann::json;
using testing::ReaderTest;
using testing::text_row;

std::optional<core::JsonValue> record(json value) {
  return core::JsonValue(std::move(value));
}

TEST(TurnFailureMessage, ReadsTheCompletionRecordByItsRules) {
  const std::string long_text(3000, 'e');
  // "é" (two bytes) straddling byte 2048.
  const std::string straddling = std::string(2047, 'a') + "\xc3\xa9" + "tail";
  const std::vector<std::pair<std::optional<core::JsonValue>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {record(json::array()), std::nullopt},
      {record({{"turn_status", "failed"}}), "turn failed"},
      {record({{"turn_status", "failed"}, {"turn_error", "  boom  "}}), "boom"},
      {record({{"turn_status", "completed"}, {"is_error", true}, {"result", "x"}}), std::nullopt},
      {record({{"turn_status", 3}, {"is_error", true}, {"result", " bad "}}), "bad"},
      {record({{"is_error", true}, {"result", "   "}, {"subtype", "error_max_turns"}}), "error_max_turns"},
      {record({{"is_error", true}}), "turn failed"},
      {record({{"is_error", false}, {"result", "x"}}), std::nullopt},
      {record({{"turn_status", "failed"}, {"turn_error", long_text}}), std::string(2048, 'e') + "..."},
      {record({{"turn_status", "failed"}, {"turn_error", straddling}}), std::string(2047, 'a') + "..."},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input ? (*input)->dump().substr(0, 80) : "none");
    EXPECT_EQ(turn_failure_message(input), expected);
  }
}

class TurnCompletionTest : public ReaderTest {
 protected:
  struct Live {
    core::WorkItemFull item;
    ReaderServices services;
    std::shared_ptr<StdoutReader> reader;
  };

  Live live(core::WorkItemStatus status) {
    Live l;
    l.item = session(status);
    l.services = services_for(l.item);
    register_entry(l.services);
    l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
    return l;
  }

  std::vector<std::string> row_types(const core::WorkItemFull& w) {
    std::vector<std::string> types;
    for (const auto& row : rows_of(w)) types.emplace_back(core::row_type_name(row.type));
    return types;
  }

  std::optional<std::string> current_turn(const core::WorkItemFull& w) {
    auto entry = ctx_->process_manager->get(w.id);
    return entry ? entry->slots->current_turn_id.get() : std::nullopt;
  }
};

TEST_F(TurnCompletionTest, TheSessionSettlesByItsStatusBeforeTheTurn) {
  struct Case {
    core::WorkItemStatus prior;
    bool plan;
    core::WorkItemStatus settled;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {core::WorkItemStatus::Ready, false, core::WorkItemStatus::Ready, {"turn_complete"}},
      {core::WorkItemStatus::Running, false, core::WorkItemStatus::Ready, {"turn_complete"}},
      {core::WorkItemStatus::Running,
       true,
       core::WorkItemStatus::Waiting,
       {"prompt_pending", "turn_complete"}},
      {core::WorkItemStatus::Ready, true, core::WorkItemStatus::Ready, {"turn_complete"}},
      {core::WorkItemStatus::Waiting, false, core::WorkItemStatus::Waiting, {"turn_complete"}},
      {core::WorkItemStatus::Paused, false, core::WorkItemStatus::Paused, {"turn_complete"}},
      {core::WorkItemStatus::Interrupted, false, core::WorkItemStatus::Ready, {"turn_complete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(core::status_name(c.prior)) + (c.plan ? " with a plan" : ""));
    auto l = live(c.prior);
    l.reader->handle_event(AdapterEvent::TurnStarted{"turn-1"});
    // Turn start may move a ready session to running; put the prior status back.
    auto item = stored(l.item);
    item.status = c.prior;
    ctx_->persist_work_item(item);
    if (c.plan) l.reader->handle_event(AdapterEvent::PlanProposed{"plan-7", "1. do it"});
    l.reader->handle_event(AdapterEvent::TurnComplete{});
    EXPECT_EQ(stored(l.item).status, c.settled);
    EXPECT_EQ(row_types(l.item), c.rows);
    EXPECT_FALSE(current_turn(l.item));
    EXPECT_FALSE(l.reader->pending_native_plan());
    if (c.plan && c.prior == core::WorkItemStatus::Running) {
      const auto messages = session_events(SessionEventKind::Message);
      ASSERT_GE(messages.size(), 2u);
      EXPECT_EQ(messages[messages.size() - 2]["type"], "prompt_pending");
      const auto& payload = messages[messages.size() - 2]["content"]["payload"];
      EXPECT_EQ(payload, (json{{"permission_id", "plan-7"},
                               {"tool_name", "CodexPlan"},
                               {"description", "Codex has written a plan and is ready for your review."},
                               {"status", "pending"},
                               {"details", {{"plan", "1. do it"}, {"planSource", "codex"}}}}));
      EXPECT_EQ(messages.back()["type"], "turn_complete");
    }
    if (c.prior == core::WorkItemStatus::Paused) {
      const auto metadata = stored(l.item).agent()->harness_state.metadata;
      ASSERT_TRUE(metadata.contains("tavrin_turn_completed_while_paused"));
      EXPECT_EQ(*metadata.at("tavrin_turn_completed_while_paused"), true);
      EXPECT_TRUE(ctx_->process_manager->get(l.item.id)->slots->turn_completed_while_paused.load());
    }
  }
}

TEST_F(TurnCompletionTest, AStoppedSessionGetsTheRowAndKeepsItsStatusSilently) {
  auto l = live(core::WorkItemStatus::Stopped);
  const auto updates_before = sink_->updated_items().size();
  l.reader->handle_event(AdapterEvent::TurnComplete{});
  EXPECT_EQ(row_types(l.item), std::vector<std::string>{"turn_complete"});
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(sink_->updated_items().size(), updates_before);
}

TEST_F(TurnCompletionTest, ASlashCommandThatPrintedNothingElseShowsItsResult) {
  auto quiet = live(core::WorkItemStatus::Running);
  quiet.reader->handle_event(
      AdapterEvent::TurnComplete{record({{"result", "Compacted."}, {"subtype", "success"}})});
  const auto rows = rows_of(quiet.item);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<core::TextContent>(rows[0].content).text, "Compacted.");
  EXPECT_EQ(rows[1].type, core::RowType::TurnComplete);
  ASSERT_TRUE(rows[1].metadata);
  EXPECT_EQ(*rows[1].metadata->at("subtype"), "success");

  auto talkative = live(core::WorkItemStatus::Running);
  talkative.reader->handle_event(AdapterEvent::Message{text_row("answer")});
  talkative.reader->handle_event(AdapterEvent::TurnComplete{record({{"result", "answer"}})});
  EXPECT_EQ(row_types(talkative.item), (std::vector<std::string>{"assistant", "turn_complete"}));

  // An empty record object gives a row without metadata.
  auto empty = live(core::WorkItemStatus::Running);
  empty.reader->handle_event(AdapterEvent::TurnComplete{record(json::object())});
  EXPECT_FALSE(rows_of(empty.item).at(0).metadata.has_value());
}

TEST_F(TurnCompletionTest, ASupersededReaderClearsFileActivityButSettlesNothing) {
  auto l = live(core::WorkItemStatus::Running);
  l.reader->handle_event(
      AdapterEvent::Message{testing::tool_use_row("w1", "Write", {{"file_path", "a.txt"}})});
  l.services.superseded->store(true);
  l.reader->handle_event(AdapterEvent::TurnComplete{});
  const auto activity = file_activity();
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[1].action, FileActivityAction::ClearAll);
  EXPECT_EQ(activity[1].file_path, "");
  EXPECT_EQ(row_types(l.item), std::vector<std::string>{"tool_use"});
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
}

TEST_F(TurnCompletionTest, ADetachedHeadClearsTheBranch) {
  auto repo = tavrin::testing::TestRepo::with_commit();
  repo.git({"checkout", "--detach"});
  auto l = live(core::WorkItemStatus::Running);
  auto item = stored(l.item);
  item.working_directory = repo.work().string();
  item.branch = "main";
  ctx_->persist_work_item(item);
  l.reader->handle_event(AdapterEvent::TurnComplete{});
  EXPECT_FALSE(stored(l.item).branch.has_value());
}

TEST_F(TurnCompletionTest, AFailedTurnOfADelegatedChildIsHandedToTheDelegationLayer) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  for (const bool busy : {false, true}) {
    log::ScopedCapture capture;
    auto l = live(core::WorkItemStatus::Running);
    auto item = stored(l.item);
    item.agent()->harness_state.metadata["delegation_run_id"] = core::JsonValue(json("run-1"));
    ctx_->persist_work_item(item);
    if (busy) {
      // A sub-agent that is still working keeps the turn alive.
      core::SessionRow started = text_row("task", core::RowType::System);
      started.metadata = core::JsonMap{
          {"task_started",
           core::JsonValue(json{{"task_id", "t"}, {"task_type", "local_agent"}, {"tool_use_id", "call-1"}})}};
      l.reader->handle_event(AdapterEvent::Message{std::move(started)});
    }
    l.reader->handle_event(
        AdapterEvent::TurnComplete{record({{"turn_status", "failed"}, {"turn_error", "boom"}})});
    EXPECT_EQ(stored(l.item).status, busy ? core::WorkItemStatus::Running : core::WorkItemStatus::Ready);
    EXPECT_EQ(capture.contains(log::Level::Error, "maybe_finalize_failed_turn_delegation failed for"), !busy);
    EXPECT_EQ(capture.contains(log::Level::Warn, "No orchestration handle bound at failed turn"), !busy);
  }
}

TEST_F(TurnCompletionTest, TheShellHoldSettlesOnceTheShellsAreDoneAndNotAfterNewOutput) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  for (const bool agent_speaks : {false, true}) {
    log::ScopedCapture capture;
    auto l = live(core::WorkItemStatus::Running);
    // A background shell with a 300 ms time limit.
    l.reader->handle_event(AdapterEvent::Message{testing::tool_use_row(
        "bash-1", "Bash", {{"command", "sleep 100"}, {"run_in_background", true}, {"timeout", 300}})});
    core::SessionRow started = text_row("started", core::RowType::System);
    started.metadata = core::JsonMap{{"task_started", core::JsonValue(json{{"task_id", "shell-1"},
                                                                           {"task_type", "local_bash"},
                                                                           {"tool_use_id", "bash-1"}})}};
    l.reader->handle_event(AdapterEvent::Message{std::move(started)});
    l.reader->handle_event(AdapterEvent::TurnComplete{});
    EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
    ASSERT_TRUE(l.reader->shell_hold());
    EXPECT_TRUE(capture.contains(log::Level::Info, "Background shell hold armed for work_item_id="));
    if (agent_speaks) l.reader->handle_event(AdapterEvent::Message{text_row("still here")});
    l.reader->shell_hold()->join();
    if (agent_speaks) {
      EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
      EXPECT_FALSE(capture.contains(log::Level::Info, "settling Ready"));
    } else {
      EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Ready);
      EXPECT_TRUE(capture.contains(log::Level::Info, "Background shell hold lapsed for work_item_id="));
    }
  }
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader
