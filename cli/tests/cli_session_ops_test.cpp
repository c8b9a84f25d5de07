// The daemon's session operations against the fake `claude`: a start and a
// relaunch through the daemon's own launch path, the session notices as log
// lines, and the operations this build does not have yet.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "adapters/managed_process.hpp"
#include "cli/daemon/cli_session_ops.hpp"
#include "cli/daemon/host_ops/cli_session_event_sink.hpp"
#include "cli/tests/support/daemon_context.hpp"
#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/session_lifecycle.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/work_items/work_item_repository.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_programs.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::cli::daemon {
namespace {

using tavrin::testing::eventually;
using tavrin::testing::fixture_program;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CliSessionOpsAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(work_);
    fs::create_symlink(fixture_program("fake-tavrin-mcp"), bin_ / "tavrin-mcp");
    fs::create_symlink(fixture_program("fake-claude"), bin_ / "claude");
    server_ctx_ = engine::mcp_http_server::make_server_context(daemon_.ctx, {daemon_.runtime.get()});
    auto server = engine::mcp_http_server::McpHttpServer::start(server_ctx_);  // writes mcp-port
    ASSERT_TRUE(server) << server.error();
    server_ = *server;
    ops_ = std::make_shared<CliSessionOps>(std::make_shared<CliSessionEventSink>(), server_ctx_);
  }

  void TearDown() override {
    auto& ctx = *daemon_.ctx;
    for (const auto& id : ctx.process_manager->live_work_item_ids()) {
      if (auto entry = ctx.process_manager->get(id)) {
        entry->state->process->close_stdin();
        engine::sessions::terminate_process_gracefully(*entry->state->process, 2s);
      }
      if (auto reader = ops_->lifecycle(ctx)->reader(id)) reader->wait_finished();
    }
    if (server_) server_->stop();
  }

  core::WorkItemFull session() {
    core::WorkItemFull item;
    item.id = core::Uuid::new_v4();
    item.name = "fix the build";
    item.status = core::WorkItemStatus::Stopped;
    item.working_directory = work_.string();
    item.project_id = core::Uuid::new_v4();
    item.created_at = core::now();
    item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}};
    daemon_.ctx->persist_work_item(item);
    return item;
  }

  bool assistant_said(const core::WorkItemFull& item, std::string_view text) {
    auto stored = daemon_.ctx->work_items->get(item.id);
    if (!stored || !stored->session_path()) return false;
    std::ifstream in(*stored->session_path());
    for (std::string line; std::getline(in, line);) {
      auto row = engine::sessions::parse_session_row(line);
      if (!row || row->type != core::RowType::Assistant) continue;
      if (const auto* content = std::get_if<core::TextContent>(&row->content);
          content && content->text == text)
        return true;
    }
    return false;
  }

  bool isolated_ = (tavrin::testing::isolate_git_environment(), true);
  testing::VerboseLog verbose_;
  testing::DaemonContext daemon_;
  fs::path scratch_ = daemon_.root.path() / "scratch";
  fs::path bin_ = scratch_ / "bin";
  fs::path work_ = scratch_ / "work";
  testing::ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", (scratch_ / "run").string()};
  testing::ScopedEnv config_dir_{"CLAUDE_CONFIG_DIR", (scratch_ / "claude-config").string()};
  testing::ScopedEnv agent_log_{"FAKE_CLAUDE_LOG", (scratch_ / "claude.log").string()};
  testing::ScopedEnv mcp_log_{"FAKE_MCP_LOG", (scratch_ / "mcp.log").string()};
  std::shared_ptr<engine::mcp_http_server::ServerContext> server_ctx_;
  std::shared_ptr<engine::mcp_http_server::McpHttpServer> server_;
  std::shared_ptr<CliSessionOps> ops_;
};

TEST_F(CliSessionOpsAgentTest, StartThenRelaunchDriveTheAgentAndLogItsNotices) {
  testing::ScopedEnv conversation("FAKE_CLAUDE_SESSION", "conv-daemon");
  testing::ScopedEnv known("FAKE_CLAUDE_KNOWN", "conv-daemon");
  log::ScopedCapture capture;
  const auto item = session();
  auto started = ops_->start_session(*daemon_.ctx, item.id, "hello", {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return assistant_said(item, "echo: hello"); }));
  EXPECT_TRUE(eventually([&] {
    return capture.contains(log::Level::Info,
                            "Agent models discovered work_item_id=" + item.id.to_string() + " model_count=2");
  }));

  // Stopped, the work item is relaunched with its next message on the same conversation.
  engine::sessions::DisconnectHooks hooks;
  hooks.reader_of = [this](const core::Uuid& id) { return ops_->lifecycle(*daemon_.ctx)->reader(id); };
  ASSERT_TRUE(engine::sessions::disconnect_session(
      *daemon_.ctx, {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready}, item.id, {},
      hooks));
  auto relaunched = ops_->launch_lifecycle(*daemon_.ctx, item.id, "again", {});
  ASSERT_TRUE(relaunched) << relaunched.error();
  ASSERT_TRUE(eventually([&] { return assistant_said(item, "echo: again"); }));
  std::ifstream arguments(scratch_ / "claude.log");
  std::size_t resumes = 0;
  for (std::string line; std::getline(arguments, line);)
    resumes += line.find("\"--resume\"") != std::string::npos;
  EXPECT_EQ(resumes, 1u);
}

TEST_F(CliSessionOpsAgentTest, TooManyEntriesAndIdleSessionsAreRefusedClearly) {
  const auto item = session();
  engine::sessions::MessageInputs crowded;
  crowded.context_items = std::vector<core::ContextItem>(33);
  auto refused = ops_->start_session(*daemon_.ctx, item.id, "hi", crowded, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Validation error for attachments: too many message entries: 33 exceeds the 32 total cap");
  EXPECT_TRUE(daemon_.ctx->process_manager->live_work_item_ids().empty()) << "nothing was started";

  // A stopped session has no turn to steer or interrupt; an unknown one
  // cannot be cleared.
  const core::Uuid unknown = core::Uuid::new_v4();
  const std::pair<std::string, std::string> refusals[] = {
      {ops_->clear_context(*daemon_.ctx, unknown).error(), "work_item not found: " + unknown.to_string()},
      {ops_->interrupt_session(*daemon_.ctx, item.id).error(),
       "Can only interrupt a Running or Waiting session"},
      {ops_->steer_session(*daemon_.ctx, item.id, "x").error().display(),
       "Session is not active; steering requires a running or waiting session"},
  };
  for (const auto& [text, expected] : refusals) EXPECT_EQ(text, expected);

  // Clearing an idle session needs no agent: a new conversation is next.
  ASSERT_TRUE(ops_->clear_context(*daemon_.ctx, item.id));
  const auto cleared = daemon_.ctx->work_items->load(item.id);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->agent()->harness_state.context_generation, 1u);
  EXPECT_EQ(cleared->status, core::WorkItemStatus::Stopped);
}

}  // namespace
}  // namespace tavrin::cli::daemon
