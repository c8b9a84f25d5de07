// Tool calls as the reader sees them (family stamp, file activity, port
// hints, progress), MCP server status, model lists and turn starts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/host/port_inventory_service.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/reader/file_activity.hpp"
#include "engine/sessions/reader/own_mcp_status_board.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using adapters::AdapterEvent;
using nlohmann::json;
using testing::ReaderTest;
using testing::tool_result_row;
using testing::tool_use_row;

class RecordingEventSink : public engine::sessions::launch::SessionEventSink {
 public:
  void models(const core::Uuid&, const json& list) override { models_calls.push_back(list); }
  void slash_commands(const core::Uuid&, const json& commands, const std::string& dir) override {
    slash_calls.emplace_back(commands, dir);
  }
  void mcp_status(const core::Uuid&, const json& servers) override { mcp_calls.push_back(servers); }
  void tray_attention() override { ++tray; }
  std::vector<json> models_calls;
  std::vector<std::pair<json, std::string>> slash_calls;
  std::vector<json> mcp_calls;
  int tray = 0;
};

class RecordingPorts : public engine::host::PortHintObserver {
 public:
  void observe_port_hint(std::uint16_t port, std::string label, std::string directory) override {
    hints.emplace_back(port, label + "|" + directory);
  }
  std::vector<std::pair<std::uint16_t, std::string>> hints;
};

TEST(FileActivity, WhichCallsEditWhichFile) {
  const std::string dir = "/home/u/repo";
  struct Case {
    core::SessionRow row;
    FileChangeSignal expected;
  };
  const std::vector<Case> cases = {
      {tool_use_row("a", "Write", {{"file_path", "notes/plan.md"}}),
       EditStarted{"a", "/home/u/repo/notes/plan.md"}},
      {tool_use_row("b", "mcp__tavrin__tv_write_file", {{"path", "/abs/x"}}), EditStarted{"b", "/abs/x"}},
      {tool_use_row("c", "MultiEdit", {{"file_path", "/a"}}), std::monostate{}},
      {tool_use_row("d", "Edit", {{"file_path", "  "}, {"path", "/a/b"}}), EditStarted{"d", "/a/b"}},
      {tool_use_row("e", "Edit", {{"file_path", 12}}), std::monostate{}},
      {tool_use_row("f", "edit", {{"_acp", {{"locations", {{{"path", "/one"}}, {{"path", "/two"}}}}}}}),
       EditStarted{"f", "/one"}},
      {tool_use_row("g", "Write", {{"file_path", "src\\main.rs"}}),
       EditStarted{"g", "/home/u/repo/src/main.rs"}},
      {tool_use_row("h", "Edit", {{"_acp", {{"locations", json::array()}}}}), std::monostate{}},
      {tool_result_row("a"), EditFinished{"a"}},
      {testing::text_row("text"), std::monostate{}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_file_change(c.row, dir), c.expected) << c.row.id;
}

TEST(FileActivity, TheFamilyStampTouchesToolCallsOnly) {
  core::SessionRow use = tool_use_row("a", "Read");
  stamp_tool_use_family(use, adapters::AdapterFamily::Codex);
  EXPECT_EQ(*use.metadata->at("adapter_family"), "codex");
  stamp_tool_use_family(use, std::nullopt);
  EXPECT_FALSE(use.metadata.has_value());
  core::SessionRow result = tool_result_row("a");
  stamp_tool_use_family(result, adapters::AdapterFamily::Acp);
  EXPECT_FALSE(result.metadata.has_value());
}

TEST(PortHints, OnlyLoopbackUrlsAndPortWordsCount) {
  EXPECT_EQ(engine::host::extract_port_hints("Local: http://localhost:5173/ and listening on port 5173"),
            std::vector<std::uint16_t>{5173});
  EXPECT_EQ(engine::host::extract_port_hints("PORT 8080, https://127.0.0.1:3000, http://[::1]:4000"),
            (std::vector<std::uint16_t>{3000, 4000, 8080}));
  EXPECT_TRUE(
      engine::host::extract_port_hints("port 80, http://example.com:8080, report 9000, port 123456").empty());
}

class ToolsTest : public ReaderTest {
 protected:
  struct Live {
    core::WorkItemFull item;
    ReaderServices services;
    std::shared_ptr<StdoutReader> reader;
  };
  Live live(bool own_mcp = false) {
    Live l;
    l.item = session(core::WorkItemStatus::Ready);
    l.services = services_for(l.item);
    l.services.session_events = events_;
    l.services.port_hint_observer = ports_;
    l.services.own_mcp_status = board_;
    register_entry(l.services);
    if (own_mcp)
      ctx_->process_manager->with_registry(
          [&](ProcessRegistry& registry) { registry.processes.at(l.item.id).own_mcp_configured = true; });
    l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
    return l;
  }
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  std::shared_ptr<RecordingPorts> ports_ = std::make_shared<RecordingPorts>();
  std::shared_ptr<OwnMcpStatusBoard> board_ = std::make_shared<OwnMcpStatusBoard>();
};

TEST_F(ToolsTest, EditsAreAnnouncedFromCallToResultAndClearedAtTheTurnEnd) {
  auto l = live();
  l.reader->handle_event(AdapterEvent::Message{tool_use_row("w1", "Write", {{"file_path", "a.txt"}})});
  l.reader->handle_event(AdapterEvent::Message{tool_use_row("w1", "Write", {{"file_path", "b.txt"}})});
  l.reader->handle_event(AdapterEvent::Message{tool_result_row("w1")});
  l.reader->handle_event(AdapterEvent::Message{tool_use_row("w2", "Edit", {{"file_path", "c.txt"}})});
  l.reader->handle_event(AdapterEvent::Message{tool_use_row("w3", "Edit", {{"file_path", "d.txt"}})});
  l.reader->handle_event(AdapterEvent::TurnComplete{});
  const auto activity = file_activity();
  std::vector<std::string> seen;
  for (const auto& a : activity) seen.push_back(std::string(file_action_name(a.action)) + " " + a.file_path);
  const std::string dir = scratch_.path().string();
  EXPECT_EQ(seen, (std::vector<std::string>{"editing " + dir + "/a.txt", "editing " + dir + "/b.txt",
                                            "done " + dir + "/b.txt", "editing " + dir + "/c.txt",
                                            "editing " + dir + "/d.txt", "clear_all "}));
  // The call row was stamped with the family; the session started running on output.
  EXPECT_EQ(*rows_of(l.item)[0].metadata->at("adapter_family"), "codex");
  EXPECT_FALSE(rows_of(l.item)[2].metadata.has_value());
}

TEST_F(ToolsTest, SubAgentEditsAreNotAnnounced) {
  auto l = live();
  core::SessionRow child = tool_use_row("s1", "Write", {{"file_path", "/x"}});
  child.metadata = core::JsonMap{{"codex_child_thread_id", core::JsonValue(json("t2"))}};
  l.reader->handle_event(AdapterEvent::Message{std::move(child)});
  l.reader->handle_event(AdapterEvent::Message{tool_result_row("s1")});
  core::SessionRow parented = tool_use_row("s2", "Write", {{"file_path", "/y"}});
  parented.metadata = core::JsonMap{{"parent_tool_use_id", core::JsonValue(json("task-1"))}};
  l.reader->handle_event(AdapterEvent::Message{std::move(parented)});
  const auto activity = file_activity();
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].file_path, "/y");
}

TEST_F(ToolsTest, PortHintsComeFromTheFirst64KiBOfToolOutput) {
  auto l = live();
  l.reader->handle_event(
      AdapterEvent::Message{tool_result_row("r1", "ready on http://localhost:5173\nport 5173\nport 80")});
  std::string big(65'536, 'x');
  big += "\nport 9999";
  l.reader->handle_event(AdapterEvent::Message{tool_result_row("r2", big)});
  const std::string label = "reader-session|" + scratch_.path().string();
  EXPECT_EQ(ports_->hints,
            (std::vector<std::pair<std::uint16_t, std::string>>{{5173, label}, {5173, label}}));
}

TEST_F(ToolsTest, ToolProgressIsPublishedByTheCurrentReaderAndMarksItRunning) {
  auto l = live();
  l.reader->handle_event(
      AdapterEvent::ToolProgress{"t1", "Bash", std::nullopt, std::numeric_limits<double>::infinity()});
  const auto progress = session_events(SessionEventKind::ToolProgress);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["type"], "tool_progress");
  EXPECT_EQ(progress[0]["tool_id"], "t1");
  EXPECT_TRUE(progress[0]["elapsed_seconds"].is_null());
  EXPECT_EQ(stored(l.item).status, core::WorkItemStatus::Running);
  l.services.superseded->store(true);
  l.reader->handle_event(AdapterEvent::ToolProgress{"t1", "Bash", std::nullopt, 2.0});
  EXPECT_EQ(session_events(SessionEventKind::ToolProgress).size(), 1u);
}

TEST_F(ToolsTest, TheOwnServersFailureIsReportedOncePerTransition) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto l = live(true);
  l.reader->handle_event(AdapterEvent::McpServersStatus{{{"github", "connected"}}});
  ASSERT_EQ(events_->mcp_calls.size(), 1u);
  EXPECT_EQ(events_->mcp_calls[0], (json{{{"name", "github"}, {"status", "connected"}},
                                         {{"name", "tavrin"}, {"status", "unavailable"}}}));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "MCP servers not connected: [\"tavrin=unavailable\"]"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "1/2"));

  const auto errors = [&] {
    std::size_t count = 0;
    for (const auto& row : rows_of(l.item)) count += row.type == core::RowType::Error ? 1 : 0;
    return count;
  };
  l.reader->handle_event(AdapterEvent::McpServersStatus{{{"tavrin", "failed"}}});
  l.reader->handle_event(AdapterEvent::McpServersStatus{{{"tavrin", "failed"}}});
  EXPECT_EQ(errors(), 1u);
  const auto error = std::get<core::ErrorContent>(rows_of(l.item).back().content);
  EXPECT_EQ(error.code, "mcp_tavrin_unavailable");
  EXPECT_FALSE(error.recoverable);
  l.reader->handle_event(AdapterEvent::McpServersStatus{{{"tavrin", "connected"}}});
  l.reader->handle_event(AdapterEvent::McpServersStatus{{{"tavrin", "failed"}}});
  EXPECT_EQ(errors(), 2u);
  EXPECT_EQ(board_->snapshot().at("tavrin").status, "failed");
  EXPECT_EQ(board_->snapshot().at("tavrin").session_id, l.item.id.to_string());
}

TEST_F(ToolsTest, WithoutALiveEntryNoFailureIsReported) {
  auto l = live();
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) { registry.processes.clear(); });
  l.reader->handle_event(AdapterEvent::McpServersStatus{{{"tavrin", "failed"}}});
  l.reader->handle_event(AdapterEvent::McpServersStatus{{{"tavrin", "failed"}}});
  EXPECT_TRUE(rows_of(l.item).empty());
  EXPECT_EQ(events_->mcp_calls.size(), 2u);
}

TEST_F(ToolsTest, ModelListsReachTheSinkAndTheAgentsCache) {
  auto l = live();
  l.reader->handle_event(AdapterEvent::ModelsDiscovered{});
  EXPECT_TRUE(events_->models_calls.empty());
  l.reader->handle_event(AdapterEvent::ModelsDiscovered{{{"gpt-5", "GPT-5", std::nullopt}}});
  ASSERT_EQ(events_->models_calls.size(), 1u);
  EXPECT_EQ(events_->models_calls[0],
            (json{{{"value", "gpt-5"}, {"display_name", "GPT-5"}, {"description", nullptr}}}));
  EXPECT_EQ(agents::read_models_cache("codex").size(), 1u);

  l.reader->handle_event(
      AdapterEvent::SlashCommandsDiscovered{{{"review", "Review code"}, {"init", std::nullopt}}});
  ASSERT_EQ(events_->slash_calls.size(), 1u);
  EXPECT_EQ(events_->slash_calls[0].first, (json{"review", "init"}));
  l.reader->handle_event(AdapterEvent::SlashCommandsDiscovered{});
  EXPECT_EQ(events_->slash_calls.size(), 1u);
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader
