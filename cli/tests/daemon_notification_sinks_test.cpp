// The daemon's notification sinks: log lines at their levels, and what
// reaches remote watchers of documents and task runs.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/host_ops/cli_lsp_sink.hpp"
#include "cli/daemon/host_ops/cli_session_event_sink.hpp"
#include "cli/daemon/host_ops/cli_task_sink.hpp"
#include "core/log.hpp"

namespace tavrin::cli::daemon {
namespace {

using namespace std::chrono_literals;
using engine::lsp::IdeEvent;
using engine::lsp::LspServerState;

// Every level on, nothing on standard error; the set-up before logging started afterwards.
class SinkTest : public ::testing::Test {
 protected:
  SinkTest() { EXPECT_TRUE(log::init({"trace", false, std::nullopt})); }
  ~SinkTest() override { (void)log::init({"warn", true, std::nullopt}); }

  std::vector<log::CapturedLine> lines_of(std::string_view target) const {
    std::vector<log::CapturedLine> found;
    for (auto& line : capture_.lines())
      if (line.target == target) found.push_back(line);
    return found;
  }

  log::ScopedCapture capture_;
  std::vector<IdeEvent> published_;
  std::shared_ptr<engine::lsp::IdeEventPublisher> publisher_ =
      std::make_shared<engine::lsp::IdeEventPublisher>(
          [this](IdeEvent event) { published_.push_back(std::move(event)); });
};

void watch(engine::lsp::IdeEventPublisher& publisher, std::string path) {
  auto& state = publisher.lsp_watch();
  std::lock_guard lock(state.mutex);
  state.documents.insert(std::move(path));
}

TEST_F(SinkTest, DiagnosticsReachRemoteEditorsOnlyForWatchedDocuments) {
  CliLspSink sink(publisher_);
  engine::lsp::LspDiagnostic diagnostic;
  diagnostic.range = {1, 2, 3, 4};
  diagnostic.severity = engine::lsp::DiagnosticSeverity::Warning;
  diagnostic.message = "unused";
  sink.diagnostics_published("/w/a.rs", 3, {diagnostic});
  EXPECT_TRUE(published_.empty());
  auto lines = lines_of("tavrin::daemon::cli_lsp_sink");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].message, "LSP diagnostics published path=/w/a.rs version=Some(3) count=1");

  watch(*publisher_, "/w/a.rs");
  sink.diagnostics_published("/w/a.rs", 3, {diagnostic});
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].kind, "lsp_diagnostics");
  EXPECT_EQ(published_[0].scope, "/w/a.rs");
  EXPECT_EQ(published_[0].payload.get(),
            nlohmann::json::parse(R"({"path":"/w/a.rs","version":3,"diagnostics":[
      {"range":{"startLine":1,"startCharacter":2,"endLine":3,"endCharacter":4},"severity":"warning",
       "code":null,"source":null,"message":"unused"}]})"));

  sink.diagnostics_published("/w/a.rs", std::nullopt, {});
  ASSERT_EQ(published_.size(), 2u);
  EXPECT_EQ(published_[1].payload.get()["diagnostics"], nlohmann::json::array());
  EXPECT_TRUE(published_[1].payload.get()["version"].is_null());
  EXPECT_EQ(lines_of("tavrin::daemon::cli_lsp_sink").back().message,
            "LSP diagnostics published path=/w/a.rs version=None count=0");
}

TEST_F(SinkTest, ServerStatesAreWarningsOnlyWhenCrashedAndPublishedOnlyWhileAnythingIsWatched) {
  CliLspSink sink(publisher_);
  sink.server_state_changed("rust", LspServerState::Crashed, std::string("exit 101"));
  sink.server_state_changed_in("/w", "rust", LspServerState::Running, std::nullopt);
  auto lines = lines_of("tavrin::daemon::cli_lsp_sink");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].message,
            "LSP server state changed language_id=rust state=crashed error=Some(\"exit 101\")");
  EXPECT_EQ(lines[1].level, log::Level::Info);
  EXPECT_TRUE(published_.empty());

  watch(*publisher_, "/w/b.rs");
  sink.server_state_changed("rust", LspServerState::Indexing, std::nullopt);
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].kind, "lsp_server_state");
  EXPECT_EQ(published_[0].payload.get(),
            nlohmann::json({{"languageId", "rust"}, {"state", "indexing"}, {"error", nullptr}}));
}

engine::tasks::TaskRunState run(engine::tasks::TaskRunStatus status, std::filesystem::path root = "/w/tree") {
  engine::tasks::TaskRunState state;
  state.run_id = "run-1";
  state.task_id = "build";
  state.label = "Build";
  state.workspace_root = std::move(root);
  state.status = std::move(status);
  return state;
}

TEST_F(SinkTest, EndedRunsRefreshTheirWorktreeAndEveryStateIsStreamed) {
  auto registry = std::make_shared<engine::worktrees::WorktreeRegistry>();
  registry->track_worktree("/w/tree");
  auto stream = std::make_shared<engine::tasks::TaskStreamSink>();
  CliTaskSink sink(publisher_, stream, registry);
  auto events = stream->take_receiver();
  ASSERT_TRUE(events);

  sink.run_state_changed(run(engine::tasks::TaskRunning{true}));
  EXPECT_FALSE(registry->forge_refresh("/w/tree")->urgent);
  sink.run_state_changed(run(engine::tasks::TaskExited{0, true}));
  EXPECT_TRUE(registry->forge_refresh("/w/tree")->urgent);

  auto lines = lines_of("tavrin::daemon::cli_task_sink");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[1].message,
      "Task run state changed run_id=run-1 task_id=build label=Build status=Exited { code: Some(0), success: "
      "true }");
  EXPECT_EQ(stream->pending_events(), 2u);
  EXPECT_EQ(stream->pending_bytes(), 2u * (5 + 5 + 5 + 128));
  for (int i = 0; i < 2; ++i) {
    auto event = events->try_recv();
    ASSERT_TRUE(event);
    EXPECT_FALSE(std::get<engine::tasks::TaskStateEvent>(*event).removed);
  }

  sink.run_removed(run(engine::tasks::TaskCancelled{}));
  auto removed = events->try_recv();
  ASSERT_TRUE(removed);
  EXPECT_TRUE(std::get<engine::tasks::TaskStateEvent>(*removed).removed);
  EXPECT_EQ(stream->pending_bytes(), 2u * (5 + 5 + 5 + 128) + (5 + 7 + 64));
}

TEST_F(SinkTest, ARunWithANonUtf8RootIsStreamedWithoutARefresh) {
  auto registry = std::make_shared<engine::worktrees::WorktreeRegistry>();
  const std::string odd = std::string("/w/odd\xff");
  registry->track_worktree(odd);
  CliTaskSink sink(publisher_, nullptr, registry);
  sink.run_state_changed(run(engine::tasks::TaskFailed{"boom"}, odd));
  EXPECT_FALSE(registry->forge_refresh(odd)->urgent);
  EXPECT_EQ(sink.stream()->pending_events(), 1u);
}

TEST_F(SinkTest, OutputIsStreamedOnlyWhileTheRunHasALiveLease) {
  auto stream = std::make_shared<engine::tasks::TaskStreamSink>();
  CliTaskSink sink(publisher_, stream);
  engine::tasks::TaskOutputLine line{"run-1", "compiling", engine::tasks::TaskOutputStream::Stderr, 9};

  sink.output_line(line);
  EXPECT_EQ(stream->pending_events(), 0u);
  EXPECT_EQ(lines_of("tavrin::daemon::cli_task_sink")[0].message,
            "Task output: compiling run_id=run-1 stream=Stderr seq=9");

  publisher_->grant_lease("run-1", std::chrono::steady_clock::now() - 1ms);
  sink.output_line(line);
  EXPECT_EQ(stream->pending_events(), 0u);
  EXPECT_EQ(publisher_->lease_count(), 0u);

  publisher_->grant_lease("run-1", std::chrono::steady_clock::now() + 1min);
  sink.output_line(line);
  EXPECT_EQ(stream->pending_events(), 1u);
  EXPECT_EQ(stream->pending_bytes(), 5u + 9 + 64);
}

TEST_F(SinkTest, AStoppedCoalescerDropsTheEventAndRestoresTheCounts) {
  auto stream = std::make_shared<engine::tasks::TaskStreamSink>();
  (void)stream->take_receiver();  // the coalescer is gone
  CliTaskSink sink(publisher_, stream);
  sink.run_state_changed(run(engine::tasks::TaskPending{}));
  EXPECT_EQ(stream->pending_events(), 0u);
  EXPECT_EQ(stream->pending_bytes(), 0u);
  EXPECT_TRUE(capture_.contains(log::Level::Warn, "task stream event dropped because the coalescer stopped"));
}

TEST_F(SinkTest, McpServerHealthNamesTheUnhealthyServers) {
  CliSessionEventSink sink;
  const auto id = core::Uuid::new_v4();
  sink.mcp_status(id, nlohmann::json::parse(R"([{"name":"a","status":"connected"},{"name":"b"},
                                               {"status":"failed"},7])"));
  sink.mcp_status(
      id, nlohmann::json::parse(R"([{"name":"a","status":"connected"},{"name":"b","status":"connected"},
                                               {"name":"c","status":"connected"}])"));
  sink.mcp_status(id, nlohmann::json::array());
  auto lines = lines_of("tavrin::daemon::cli_session_ops");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].message,
            "MCP servers not connected work_item_id=" + id.to_string() + " unhealthy=[\"b=unknown\"]");
  EXPECT_EQ(lines[1].message,
            "MCP servers reported healthy work_item_id=" + id.to_string() + " server_count=3");
  EXPECT_EQ(lines[2].message,
            "MCP servers reported healthy work_item_id=" + id.to_string() + " server_count=0");
}

TEST_F(SinkTest, SessionAndMcpNoticesAreLogLinesOnly) {
  CliSessionEventSink sink;
  const auto id = core::Uuid::new_v4();
  sink.models(id, nlohmann::json::array({1, 2}));
  sink.session_cleared(id, 4);
  sink.slash_commands(id, nlohmann::json::array({"a"}), "/w");
  sink.tray_attention();
  auto lines = lines_of("tavrin::daemon::cli_session_ops");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].message, "Agent models discovered work_item_id=" + id.to_string() + " model_count=2");
  EXPECT_EQ(lines[1].message, "Session cleared work_item_id=" + id.to_string() + " context_generation=4");
  EXPECT_EQ(lines[2].message,
            "Slash commands discovered work_item_id=" + id.to_string() + " command_count=1");
  EXPECT_EQ(lines[3].level, log::Level::Debug);

  CliMcpHandler handler;
  handler.notification("Done", "Build finished", "n-1");
  handler.tray_attention_state_changed();
  auto mcp = lines_of("tavrin::daemon::cli_mcp_handler");
  ASSERT_EQ(mcp.size(), 2u);
  EXPECT_EQ(mcp[0].level, log::Level::Info);
  EXPECT_EQ(
      mcp[0].message,
      "MCP notification (daemon mode, no native notification) title=Done body=Build finished identifier=n-1");
  EXPECT_EQ(mcp[1].message, "MCP tray attention state changed (no-op in daemon)");
}

}  // namespace
}  // namespace tavrin::cli::daemon
