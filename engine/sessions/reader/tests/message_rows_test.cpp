// Which message rows count as the current turn's activity: every row is
// written and published, but only rows of the root turn move a ready session
// to running, and only its assistant rows count as the turn's output.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using adapters::AdapterEvent;
using nlohmann::json;
using testing::ReaderTest;

struct RowCase {
  std::string name;
  core::SessionRow row;
  /// The row's metadata, when it has any.
  std::optional<json> metadata;
  bool moves_to_running;
  bool counts_as_output;
};

core::SessionRow with_metadata(core::SessionRow row, const std::optional<json>& metadata) {
  if (!metadata) return row;
  core::JsonMap map;
  for (auto it = metadata->begin(); it != metadata->end(); ++it)
    map.emplace(it.key(), core::JsonValue(it.value()));
  row.metadata = std::move(map);
  return row;
}

core::SessionRow thinking_row() {
  return core::SessionRow::make(core::RowType::Thinking, core::ThinkingContent{"hmm", false, std::nullopt});
}

core::SessionRow error_row() {
  return core::SessionRow::make(
      core::RowType::Error, core::ErrorContent{"the model is overloaded", std::string("overloaded"), true});
}

class MessageRowsTest : public ReaderTest {
 protected:
  struct Live {
    core::WorkItemFull item;
    ReaderServices services;
    std::shared_ptr<StdoutReader> reader;
  };

  Live live() {
    Live l;
    l.item = session(core::WorkItemStatus::Ready);
    l.services = services_for(l.item);
    register_entry(l.services);
    l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
    return l;
  }
};

TEST_F(MessageRowsTest, OnlyRootTurnRowsMarkActivityAndOnlyItsAssistantRowsAreOutput) {
  using core::RowType;
  using testing::text_row;
  const std::vector<RowCase> cases = {
      {"assistant", text_row("hi"), std::nullopt, true, true},
      {"assistant, unrelated metadata", text_row("hi"), json{{"parent_tool_use_id", "t"}}, true, true},
      {"assistant out of turn", text_row("hi"), json{{"codex_out_of_turn", true}}, false, false},
      {"assistant, out of turn false", text_row("hi"), json{{"codex_out_of_turn", false}}, true, true},
      // Only the JSON value true marks a row as out of turn, not a truthy one.
      {"assistant, out of turn \"true\"", text_row("hi"), json{{"codex_out_of_turn", "true"}}, true, true},
      {"assistant, out of turn 1", text_row("hi"), json{{"codex_out_of_turn", 1}}, true, true},
      {"assistant, out of turn null", text_row("hi"), json{{"codex_out_of_turn", nullptr}}, true, true},
      {"assistant of a child thread", text_row("hi"), json{{"codex_child_thread_id", "t2"}}, false, false},
      // The key alone marks a sub-agent row, whatever its value.
      {"assistant, child thread null", text_row("hi"), json{{"codex_child_thread_id", nullptr}}, false,
       false},
      {"assistant, child thread and out of turn false", text_row("hi"),
       json{{"codex_child_thread_id", ""}, {"codex_out_of_turn", false}}, false, false},
      {"thinking", thinking_row(), std::nullopt, true, false},
      {"thinking out of turn", thinking_row(), json{{"codex_out_of_turn", true}}, false, false},
      {"tool use", testing::tool_use_row("u1", "Bash", {{"command", "ls"}}), std::nullopt, true, false},
      {"tool use of a child thread", testing::tool_use_row("u2", "Bash"),
       json{{"codex_child_thread_id", "c"}}, false, false},
      {"tool result", testing::tool_result_row("u1", "ok"), std::nullopt, true, false},
      {"error", error_row(), std::nullopt, false, false},
      {"system", text_row("compacted", RowType::System), std::nullopt, false, false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = live();
    const auto published = session_events(SessionEventKind::Message).size();
    const RowType type = c.row.type;
    l.reader->handle_event(AdapterEvent::Message{with_metadata(c.row, c.metadata)});

    const auto rows = rows_of(l.item);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, type);
    EXPECT_EQ(session_events(SessionEventKind::Message).size(), published + 1);
    EXPECT_EQ(stored(l.item).status,
              c.moves_to_running ? core::WorkItemStatus::Running : core::WorkItemStatus::Ready);
    EXPECT_EQ(l.reader->turn_output(), c.counts_as_output);
  }
}

TEST_F(MessageRowsTest, ARestartedSessionsReaderStillWritesButLeavesTheStatusAlone) {
  auto l = live();
  l.services.superseded->store(true);
  l.reader->handle_event(AdapterEvent::Message{testing::text_row("late")});
  ASSERT_EQ(rows_of(l.item).size(), 1u);
  EXPECT_EQ(session_events(SessionEventKind::Message).size(), 1u);
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Ready);
}

TEST_F(MessageRowsTest, AnUnwritableLogStillCountsTheRowAsActivityAndOutput) {
  auto l = live();
  testing::make_writes_fail(*l.item.session_path());
  l.reader->handle_event(AdapterEvent::Message{testing::text_row("lost")});
  EXPECT_TRUE(session_events(SessionEventKind::Message).empty());
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
  EXPECT_TRUE(l.reader->turn_output());
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader
