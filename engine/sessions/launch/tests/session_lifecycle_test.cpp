#include "engine/sessions/launch/session_lifecycle.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "core/log.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/test_adapters.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_programs.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using tavrin::testing::eventually;

using nlohmann::json;
using tavrin::testing::fixture_program;
using tavrin::testing::read_file;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::write_file;

std::vector<json> json_lines(const std::filesystem::path& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto value = json::parse(line, nullptr, false);
    if (!value.is_discarded()) lines.push_back(std::move(value));
  }
  return lines;
}

class LaunchTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(work_);
    std::filesystem::create_symlink(fixture_program("fake-tavrin-mcp"), bin_ / "tavrin-mcp");
    build();
    server_ctx_ = mcp_http_server::make_server_context(ctx_, mcp_http_server::ServerHost{runtime_.get()});
    auto server = mcp_http_server::McpHttpServer::start(server_ctx_, {.publish_runtime_files = false});
    ASSERT_TRUE(server) << server.error();
    server_ = *server;
    LifecycleServices services;
    services.mcp = {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready};
    services.loopback_port = [server = server_] { return server->port(); };
    services.mcp_ready_timeout = std::chrono::seconds(5);
    services.on_agent_event = [this](const core::Uuid&, const adapters::AdapterEvent& event) {
      std::lock_guard lock(events_mutex_);
      if (const auto* kind = event.get_if<adapters::AdapterEvent::TextDelta>())
        agent_events_.push_back(kind->text);
    };
    services.capture_event = [this](std::string_view name, const core::JsonValue&) {
      std::lock_guard lock(events_mutex_);
      usage_events_.emplace_back(name);
    };
    lifecycle_ = std::make_unique<SessionLifecycle>(ctx_, std::move(services));
  }

  void TearDown() override {
    // End every agent still running: closing its input ends a fake agent.
    for (const auto& id : ctx_->process_manager->live_work_item_ids()) {
      if (auto entry = ctx_->process_manager->get(id)) {
        entry->state->process->close_stdin();
        terminate_process_gracefully(*entry->state->process, std::chrono::seconds(2));
      }
      if (auto reader = lifecycle_->reader(id)) reader->wait_finished();
    }
    if (server_) server_->stop();
  }

  core::WorkItemFull session(std::string agent_id,
                             core::WorkItemStatus status = core::WorkItemStatus::Stopped) {
    core::WorkItemFull w = item("launch", work_.string(), status);
    w.name_source = core::NameSource::Derived;
    std::get<core::InteractiveKind>(w.kind).agent.agent_id = std::move(agent_id);
    ctx_->persist_work_item(w);
    return w;
  }

  LaunchRequest start(std::string message) {
    LaunchRequest request;
    request.intent = LaunchIntent::Start;
    request.message = std::move(message);
    return request;
  }

  std::vector<core::SessionRow> rows_of(const core::WorkItemFull& w) {
    auto stored = ctx_->work_items->get(w.id);
    std::vector<core::SessionRow> rows;
    if (!stored || !stored->session_path()) return rows;
    std::ifstream in(*stored->session_path());
    for (std::string line; std::getline(in, line);) {
      if (auto row = parse_session_row(line)) rows.push_back(std::move(*row));
    }
    return rows;
  }

  std::vector<std::string> agent_events() {
    std::lock_guard lock(events_mutex_);
    return agent_events_;
  }
  std::vector<std::string> usage_events() {
    std::lock_guard lock(events_mutex_);
    return usage_events_;
  }

  void end_agent(const core::WorkItemFull& w) {
    auto entry = ctx_->process_manager->get(w.id);
    ASSERT_TRUE(entry);
    entry->state->process->close_stdin();
    lifecycle_->reader(w.id)->wait_finished();
  }

  engine::testing::TestHarnesses harnesses_{*registry_};
  TempDir scratch_{"tavrin-launch"};
  std::filesystem::path bin_ = scratch_ / "bin";
  std::filesystem::path work_ = scratch_ / "work";
  std::filesystem::path agent_log_ = scratch_ / "agent.log";
  std::filesystem::path mcp_log_ = scratch_ / "mcp.log";
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ScopedEnv agent_log_env_{"FAKE_AGENT_LOG", agent_log_.string()};
  ScopedEnv mcp_log_env_{"FAKE_MCP_LOG", mcp_log_.string()};
  std::shared_ptr<mcp_http_server::ServerContext> server_ctx_;
  std::shared_ptr<mcp_http_server::McpHttpServer> server_;
  std::unique_ptr<SessionLifecycle> lifecycle_;
  std::mutex events_mutex_;
  std::vector<std::string> agent_events_;
  std::vector<std::string> usage_events_;
};

TEST_F(LaunchTest, AcpAgentStartsWithTheSystemServerInItsSession) {
  const core::WorkItemFull w = session("test-acp");
  auto launched = lifecycle_->launch_session(w.id, start("hello acp"));
  ASSERT_TRUE(launched) << launched.error().display();

  auto stored = ctx_->work_items->get(w.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, core::WorkItemStatus::Running);
  EXPECT_EQ(stored->agent()->harness_state.conversation_id, "fake-acp-session");
  EXPECT_EQ(stored->name, "hello acp");
  EXPECT_EQ(stored->permission_mode, "default");
  EXPECT_TRUE(stored->started_at);
  ASSERT_TRUE(ctx_->process_manager->contains(w.id));

  // The session log: header, then the user row numbered 1.
  const std::string log = read_file(*stored->session_path());
  EXPECT_TRUE(
      log.starts_with(R"({"schema_version":"1","agent":"test-acp","agent_version":"0.0.0","created_at":")"));
  const auto rows = rows_of(w);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, core::RowType::User);
  EXPECT_EQ(std::get<core::UserContent>(rows[0].content).text, "hello acp");
  EXPECT_EQ(rows[0].sequence, 1u);

  // The agent was handed the system's server in session/new, started it,
  // and the helper traded its bootstrap and reported ready.
  ASSERT_TRUE(eventually([&] { return !json_lines(mcp_log_).empty(); }));
  const json helper = json_lines(mcp_log_).at(0);
  EXPECT_EQ(helper["exchange_status"], 200);
  EXPECT_EQ(helper["ready_status"], 200);
  EXPECT_EQ(helper["restart_secret"].get<std::string>().size(), 43u);
  EXPECT_EQ(helper["args"][2], "--session-id=" + w.id.to_string());
  EXPECT_FALSE(std::filesystem::exists(paths_.root / "mcp-spawn" / (w.id.to_string() + ".json")));

  // The first turn reached the agent and its answer came back through the reader.
  ASSERT_TRUE(eventually([&] {
    const auto kinds = agent_events();
    return std::find(kinds.begin(), kinds.end(), "session/update") != kinds.end();
  }));
  const auto requests = json_lines(agent_log_);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "initialize");
  EXPECT_EQ(requests[1]["method"], "session/new");
  EXPECT_EQ(requests[2]["method"], "session/prompt");
  EXPECT_EQ(requests[2]["params"]["prompt"][0]["text"], "hello acp");
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"session_spawned"}));

  // The agent's end retires its registry entry.
  end_agent(w);
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
}

TEST_F(LaunchTest, StreamJsonAgentStartsTheHelperFromItsMcpConfig) {
  const core::WorkItemFull w = session("test-stream-json");
  auto launched = lifecycle_->launch_session(w.id, start("hello stream"));
  ASSERT_TRUE(launched) << launched.error().display();

  // The agent was started with the per-launch file and started the helper
  // from it; the helper's exchange removed the file.
  const auto lines = json_lines(agent_log_);
  ASSERT_FALSE(lines.empty());
  const json args = lines[0];
  const auto config_arg = std::find(args.begin(), args.end(), "--mcp-config");
  ASSERT_NE(config_arg, args.end());
  EXPECT_EQ(*(config_arg + 1), (paths_.root / "mcp-spawn" / (w.id.to_string() + ".json")).string());
  ASSERT_TRUE(eventually([&] { return !json_lines(mcp_log_).empty(); }));
  const auto helpers = json_lines(mcp_log_);
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_EQ(helpers[0]["exchange_status"], 200);
  EXPECT_EQ(helpers[0]["ready_status"], 200);
  EXPECT_FALSE(std::filesystem::exists(paths_.root / "mcp-spawn" / (w.id.to_string() + ".json")));

  // The first turn was sent once the helper had reported ready.
  ASSERT_TRUE(eventually([&] {
    const auto kinds = agent_events();
    return std::find(kinds.begin(), kinds.end(), "result") != kinds.end();
  }));
  const auto turn = json_lines(agent_log_).at(1);
  EXPECT_EQ(turn["message"]["content"][0]["text"], "hello stream");
  end_agent(w);
}

TEST_F(LaunchTest, ASecondLaunchOfAStartingSessionIsRefused) {
  const core::WorkItemFull w = session("test-acp");
  auto claim = claim_session_start(*ctx_, w.id);
  ASSERT_TRUE(claim);
  auto refused = lifecycle_->launch_session(w.id, start("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "invalid_state");
  EXPECT_EQ(refused.error().current, "starting");
  EXPECT_EQ(refused.error().operation, "run_lifecycle");
  EXPECT_EQ(refused.error().display(), "Session is already starting");
  EXPECT_EQ(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Stopped);
}

TEST_F(LaunchTest, UnknownAgentMarksTheSessionFailed) {
  const core::WorkItemFull w = session("no-such-agent");
  auto failed = lifecycle_->launch_session(w.id, start("hi"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().agent_code, "unknown_agent");
  EXPECT_EQ(failed.error().display(), "Unknown agent: no-such-agent");
  auto stored = ctx_->work_items->get(w.id);
  EXPECT_EQ(stored->status, core::WorkItemStatus::Failed);
  EXPECT_EQ(stored->error, "Unknown agent: no-such-agent");
  bool error_row = false;
  for (const auto& event : sink_->events()) {
    if (const SessionEvent* row = event.session(); row && (*row->message)["type"] == "error") {
      EXPECT_EQ((*row->message)["content"]["message"],
                "Failed to start session: Unknown agent: no-such-agent");
      EXPECT_EQ((*row->message)["content"]["code"], "session_start_failed");
      error_row = true;
    }
  }
  EXPECT_TRUE(error_row);
}

TEST_F(LaunchTest, AMissingProgramIsADetectionFailure) {
  const core::WorkItemFull w = session("test-missing");
  auto failed = lifecycle_->launch_session(w.id, start("hi"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().agent_code, "detection_failed");
  EXPECT_EQ(failed.error().display(),
            "/nonexistent/tavrin-test-agent CLI not found on host. Install it and ensure it's in PATH.");
  EXPECT_EQ(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Failed);
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
}

TEST_F(LaunchTest, WarningRowsStandBeforeTheUserRow) {
  std::filesystem::remove(bin_ / "tavrin-mcp");
  const core::WorkItemFull w = session("test-acp");
  auto launched = lifecycle_->launch_session(w.id, start("hello"));
  ASSERT_TRUE(launched) << launched.error().display();
  const auto rows = rows_of(w);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, core::RowType::System);
  const auto& warning = std::get<core::SystemContent>(rows[0].content);
  EXPECT_EQ(warning.level, core::SystemLevel::Warning);
  EXPECT_TRUE(
      warning.text.starts_with("Tavrin MCP helper (tavrin-mcp) was not found next to the app or on PATH."));
  EXPECT_EQ(rows[0].sequence, 1u);
  EXPECT_EQ(rows[1].type, core::RowType::User);
  EXPECT_EQ(rows[1].sequence, 2u);
  // Without a helper the agent gets no system server.
  const auto requests = json_lines(agent_log_);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[1]["params"]["mcpServers"].empty());
  end_agent(w);
}

TEST_F(LaunchTest, AccountPinErrors) {
  write_file(paths_.harness_accounts_file,
             "schema_version: 1\naccounts:\n  - id: codex-work\n    agent_id: codex\n    email: a@b.c\n"
             "    auth_method: oauth\n    created_at: '2024-01-01T00:00:00Z'\n");
  struct Case {
    std::string account;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad/id",
       "The account id pinned to this session is invalid. Pick an account for this session, or remove the "
       "pin to use "
       "the system login."},
      {"nobody",
       "The account pinned to this session (nobody) is not in the account registry. Pick an account for this "
       "session, "
       "or remove the pin to use the system login."},
      {" codex-work ",
       "The account pinned to this session (codex-work) belongs to a different agent. Pick an account for "
       "this "
       "session, or remove the pin to use the system login."},
  };
  for (const Case& c : cases) {
    core::WorkItemFull w = session("test-acp");
    w.harness_account_id = c.account;
    ctx_->persist_work_item(w);
    auto failed = lifecycle_->launch_session(w.id, start("hi"));
    ASSERT_FALSE(failed) << c.account;
    EXPECT_EQ(failed.error().agent_code, "account_missing");
    EXPECT_EQ(failed.error().agent_id, "test-acp");
    EXPECT_EQ(failed.error().display(), c.message);
    EXPECT_EQ(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Stopped)
        << "refused before anything changed";
  }
}

TEST_F(LaunchTest, AFailedConversationStartTerminatesTheAgent) {
  ScopedEnv fail{"FAKE_ACP_FAIL_NEW", "1"};
  const core::WorkItemFull w = session("test-acp");
  auto failed = lifecycle_->launch_session(w.id, start("hi"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().agent_code, "init_failed");
  EXPECT_EQ(failed.error().display(),
            "Agent initialization failed: Protocol error: agent returned JSON-RPC error: no sessions today");
  EXPECT_EQ(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Failed);
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"session_spawn_failed"}));
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
}

TEST_F(LaunchTest, ARefusedFirstTurnUndoesTheRegistration) {
  engine::testing::test_adapter_options().fail_send = true;
  const core::WorkItemFull w = session("test-acp");
  auto failed = lifecycle_->launch_session(w.id, start("hi"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().agent_code, "send_failed");
  EXPECT_EQ(failed.error().display(),
            "Failed to send initial message: Protocol error: the agent refused the turn");
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  auto stored = ctx_->work_items->get(w.id);
  EXPECT_EQ(stored->status, core::WorkItemStatus::Failed);
  EXPECT_EQ(stored->error, "Protocol error: the agent refused the turn");
  lifecycle_->reader(w.id)->wait_finished();
}

TEST_F(LaunchTest, AResumeWithoutMessageLeavesTheSessionReady) {
  const core::WorkItemFull w = session("test-acp");
  ASSERT_TRUE(lifecycle_->launch_session(w.id, start("first")));
  end_agent(w);
  core::WorkItemFull stopped = *ctx_->work_items->get(w.id);
  stopped.status = core::WorkItemStatus::Stopped;
  ctx_->persist_work_item(stopped);

  LaunchRequest resume;
  resume.intent = LaunchIntent::Resume;
  auto resumed = lifecycle_->launch_session(w.id, resume);
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Ready);
  // No user row and no turn: the log still holds the first launch's row only.
  EXPECT_EQ(rows_of(w).size(), 1u);
  const auto requests = json_lines(agent_log_);
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const json& r) { return r["method"] == "session/prompt"; }),
            1);
  // The resume writer continued the session's numbers.
  auto again = lifecycle_->launch_session(w.id, resume);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Session already has an active process");
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
