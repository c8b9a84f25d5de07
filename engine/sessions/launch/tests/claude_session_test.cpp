// Claude Code sessions end to end with the fake `claude`: launched by the
// session lifecycle, read by the output reader, changed by the session
// operations and disconnected.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "engine/agents/mode_taxonomy_cache.hpp"
#include "engine/agents/model_discovery.hpp"
#include "engine/cloud/cloud_state_event.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/session_lifecycle.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/test_adapters.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_programs.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using tavrin::testing::eventually;

using nlohmann::json;
using tavrin::testing::fixture_program;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

class ClaudeSessionTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(work_);
    std::filesystem::create_symlink(fixture_program("fake-tavrin-mcp"), bin_ / "tavrin-mcp");
    std::filesystem::create_symlink(fixture_program("fake-claude"), bin_ / "claude");
    build();
    server_ctx_ = mcp_http_server::make_server_context(ctx_, mcp_http_server::ServerHost{runtime_.get()});
    auto server = mcp_http_server::McpHttpServer::start(server_ctx_, {.publish_runtime_files = false});
    ASSERT_TRUE(server) << server.error();
    server_ = *server;
    LifecycleServices services;
    services.mcp = {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready};
    services.loopback_port = [server = server_] { return server->port(); };
    services.mcp_ready_timeout = std::chrono::seconds(5);
    lifecycle_ = std::make_unique<SessionLifecycle>(ctx_, std::move(services));
    SessionServiceHooks hooks;
    hooks.reader_of = [this](const core::Uuid& id) { return lifecycle_->reader(id); };
    hooks.mcp = {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready};
    sessions_ = std::make_unique<SessionService>(ctx_, hooks);
    window_ = ctx_->subscribe_cloud_state();
  }

  void TearDown() override {
    for (const auto& id : ctx_->process_manager->live_work_item_ids()) {
      if (auto entry = ctx_->process_manager->get(id)) {
        entry->state->process->close_stdin();
        terminate_process_gracefully(*entry->state->process, std::chrono::seconds(2));
      }
      if (auto reader = lifecycle_->reader(id)) reader->wait_finished();
    }
    if (server_) server_->stop();
  }

  core::WorkItemFull session(std::optional<std::string> conversation = std::nullopt) {
    core::WorkItemFull w = item("claude", work_.string(), core::WorkItemStatus::Stopped);
    w.name_source = core::NameSource::Derived;
    std::get<core::InteractiveKind>(w.kind).agent.harness_state.conversation_id = std::move(conversation);
    ctx_->persist_work_item(w);
    return w;
  }

  LaunchRequest request(LaunchIntent intent, std::string message) {
    LaunchRequest r;
    r.intent = intent;
    r.message = std::move(message);
    return r;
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

  bool has_text_row(const core::WorkItemFull& w, core::RowType type, std::string_view text) {
    for (const auto& row : rows_of(w)) {
      if (row.type != type) continue;
      if (const auto* content = std::get_if<core::TextContent>(&row.content);
          content && content->text == text)
        return true;
      if (const auto* content = std::get_if<core::SystemContent>(&row.content);
          content && content->text == text)
        return true;
    }
    return false;
  }

  bool turn_completed(const core::WorkItemFull& w) {
    for (const auto& row : rows_of(w)) {
      if (row.type == core::RowType::TurnComplete) return true;
    }
    return false;
  }

  std::vector<json> agent_lines() {
    std::vector<json> lines;
    std::ifstream in(agent_log_);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  std::vector<json> settings_events() {
    std::vector<json> payloads;
    while (auto event = window_.try_recv()) {
      if (const auto* changed = std::get_if<cloud::SessionSettingsChanged>(&*event))
        payloads.push_back(changed->payload.get());
    }
    return payloads;
  }

  engine::testing::TestHarnesses harnesses_{*registry_};
  TempDir scratch_{"tavrin-claude"};
  std::filesystem::path bin_ = scratch_ / "bin";
  std::filesystem::path work_ = scratch_ / "work";
  std::filesystem::path agent_log_ = scratch_ / "claude.log";
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", (scratch_ / "run").string()};
  ScopedEnv config_dir_{"CLAUDE_CONFIG_DIR", (scratch_ / "claude-config").string()};
  ScopedEnv agent_log_env_{"FAKE_CLAUDE_LOG", agent_log_.string()};
  ScopedEnv mcp_log_env_{"FAKE_MCP_LOG", (scratch_ / "mcp.log").string()};
  std::shared_ptr<mcp_http_server::ServerContext> server_ctx_;
  std::shared_ptr<mcp_http_server::McpHttpServer> server_;
  std::unique_ptr<SessionLifecycle> lifecycle_;
  std::unique_ptr<SessionService> sessions_;
  core::BroadcastReceiver<cloud::CloudStateEvent> window_;
};

TEST_F(ClaudeSessionTest, AWholeTurnReachesTheSessionLog) {
  ScopedEnv conversation("FAKE_CLAUDE_SESSION", "conv-live");
  const core::WorkItemFull w = session();
  auto launched = lifecycle_->launch_session(w.id, request(LaunchIntent::Start, "hello"));
  ASSERT_TRUE(launched) << launched.error().display();
  ASSERT_TRUE(eventually([&] { return turn_completed(w); }));
  EXPECT_TRUE(has_text_row(w, core::RowType::Assistant, "echo: hello"));
  ASSERT_TRUE(eventually([&] {
    auto stored = ctx_->work_items->get(w.id);
    const core::AgentBinding* agent = stored ? agent_binding(stored->kind) : nullptr;
    return agent && agent->harness_state.conversation_id == "conv-live";
  }));
}

TEST_F(ClaudeSessionTest, AMissingConversationStartsAFreshOne) {
  const core::WorkItemFull w = session();
  {
    // A first run gives the session its log; its conversation is then lost.
    ScopedEnv first("FAKE_CLAUDE_SESSION", "conv-gone");
    ASSERT_TRUE(lifecycle_->launch_session(w.id, request(LaunchIntent::Start, "hello")));
    ASSERT_TRUE(eventually([&] { return turn_completed(w); }));
    DisconnectHooks hooks;
    hooks.reader_of = [this](const core::Uuid& id) { return lifecycle_->reader(id); };
    ASSERT_TRUE(disconnect_session(
        *ctx_, {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready}, w.id, {}, hooks));
    const core::WorkItemFull stored = *ctx_->work_items->get(w.id);
    ASSERT_EQ(agent_binding(stored.kind)->harness_state.conversation_id, "conv-gone");
    std::filesystem::remove(agent_log_);
  }
  ScopedEnv conversation("FAKE_CLAUDE_SESSION", "conv-fresh");
  auto launched = lifecycle_->launch_session(w.id, request(LaunchIntent::ResumeWithMessage, "again"));
  ASSERT_TRUE(launched) << launched.error().display();
  ASSERT_TRUE(eventually([&] { return has_text_row(w, core::RowType::Assistant, "echo: again"); }));
  EXPECT_TRUE(has_text_row(w, core::RowType::System,
                           "Could not restore the previous conversation, so a fresh one was started. Earlier "
                           "messages in this session are not visible to the agent."));
  std::vector<json> starts;
  for (const auto& line : agent_lines()) {
    if (line.is_array()) starts.push_back(line);
  }
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(std::find(starts[0].begin(), starts[0].end(), "--resume"), starts[0].end());
  EXPECT_EQ(std::find(starts[1].begin(), starts[1].end(), "--resume"), starts[1].end());
  ASSERT_TRUE(eventually([&] {
    const core::WorkItemFull stored = *ctx_->work_items->get(w.id);
    return agent_binding(stored.kind)->harness_state.conversation_id == "conv-fresh";
  }));
  EXPECT_NE(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Failed);
}

TEST_F(ClaudeSessionTest, ModelAndPermissionModeChangeInPlace) {
  const core::WorkItemFull w = session();
  ASSERT_TRUE(lifecycle_->launch_session(w.id, request(LaunchIntent::Start, "hello")));
  ASSERT_TRUE(eventually([&] { return turn_completed(w); }));
  const auto pid = ctx_->process_manager->get(w.id)->pid;
  (void)settings_events();

  ASSERT_TRUE(sessions_->set_model(w.id, std::string("claude-opus")));
  ASSERT_TRUE(sessions_->set_permission_mode(w.id, "acceptEdits"));
  auto invalid = sessions_->set_permission_mode(w.id, "bogus");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().display(),
            "Validation error for mode: Invalid permission mode 'bogus' for harness 'claude-code'. Valid: "
            "[\"plan\", "
            "\"default\", \"acceptEdits\", \"auto\", \"bypassPermissions\"]");
  auto collaboration = sessions_->set_collaboration_mode(w.id, "plan");
  ASSERT_FALSE(collaboration);
  EXPECT_EQ(collaboration.error().display(),
            "Validation error for collaboration_mode: claude-code does not support collaboration mode");

  // The process stays; the agent got both control requests.
  ASSERT_TRUE(ctx_->process_manager->contains(w.id));
  EXPECT_EQ(ctx_->process_manager->get(w.id)->pid, pid);
  ASSERT_TRUE(eventually([&] {
    auto lines = agent_lines();
    return std::count_if(lines.begin(), lines.end(), [](const json& line) {
             return line.is_object() && line.value("type", "") == "control_request" &&
                    line["request"]["subtype"] != "initialize";
           }) == 2;
  }));
  auto stored = *ctx_->work_items->get(w.id);
  EXPECT_EQ(stored.current_model, "claude-opus");
  EXPECT_EQ(stored.permission_mode, "acceptEdits");
  EXPECT_EQ(ctx_->process_manager->get(w.id)->model, "claude-opus");
  EXPECT_EQ(settings_events(),
            (std::vector<json>{{{"sessionId", w.id.to_string()}, {"currentModel", "claude-opus"}},
                               {{"sessionId", w.id.to_string()}, {"permissionMode", "acceptEdits"}}}));
}

TEST_F(ClaudeSessionTest, ReasoningEffortStopsTheAgentForItsNextStart) {
  const core::WorkItemFull w = session();
  ASSERT_TRUE(lifecycle_->launch_session(w.id, request(LaunchIntent::Start, "hello")));
  ASSERT_TRUE(eventually([&] { return turn_completed(w); }));
  sessions_->set_reasoning_effort(w.id, "high");
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  auto stored = *ctx_->work_items->get(w.id);
  EXPECT_EQ(stored.status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(stored.reasoning_effort, "high");
  EXPECT_EQ(settings_events().back(), json({{"sessionId", w.id.to_string()}, {"reasoningEffort", "high"}}));

  // Without a live process only the work item changes.
  sessions_->set_reasoning_effort(w.id, "low");
  EXPECT_EQ(ctx_->work_items->get(w.id)->reasoning_effort, "low");
  // An unknown session is no error.
  sessions_->set_reasoning_effort(core::Uuid::new_v4(), "low");
}

TEST_F(ClaudeSessionTest, DisconnectStopsTheAgentAndMarksTheSessionStopped) {
  const core::WorkItemFull w = session();
  ASSERT_TRUE(lifecycle_->launch_session(w.id, request(LaunchIntent::Start, "hello")));
  ASSERT_TRUE(eventually([&] { return turn_completed(w); }));
  DisconnectHooks hooks;
  hooks.reader_of = [this](const core::Uuid& id) { return lifecycle_->reader(id); };
  auto disconnected = disconnect_session(
      *ctx_, {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready}, w.id, {}, hooks);
  ASSERT_TRUE(disconnected) << disconnected.error().display();
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  EXPECT_EQ(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Stopped);
  EXPECT_TRUE(lifecycle_->reader(w.id)->finished());
}

TEST_F(ClaudeSessionTest, SettingsOfASessionWithoutAProcess) {
  const core::WorkItemFull w = session();
  ASSERT_TRUE(sessions_->set_model(w.id, std::nullopt));
  ASSERT_TRUE(sessions_->set_permission_mode(w.id, "plan"));
  auto stored = *ctx_->work_items->get(w.id);
  EXPECT_EQ(stored.current_model, std::nullopt);
  EXPECT_EQ(stored.permission_mode, "plan");
  EXPECT_EQ(settings_events().front(), json({{"sessionId", w.id.to_string()}, {"currentModel", nullptr}}));

  core::WorkItemFull codex = item("codex", work_.string(), core::WorkItemStatus::Stopped);
  std::get<core::InteractiveKind>(codex.kind).agent.agent_id = "codex";
  ctx_->persist_work_item(codex);
  ASSERT_TRUE(sessions_->set_collaboration_mode(codex.id, "plan"));
  EXPECT_EQ(ctx_->work_items->get(codex.id)->collaboration_mode, "plan");
  EXPECT_EQ(sessions_->set_collaboration_mode(codex.id, "Plan").error().display(),
            "Validation error for collaboration_mode: Unknown collaboration mode: Plan");
  EXPECT_EQ(sessions_->set_collaboration_mode(core::Uuid::new_v4(), "plan").error().code(), "not_found");
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::engine::sessions::launch {
namespace {

/// Keeps the model and command lists a launch hands to the window.
class ListSink : public SessionEventSink {
 public:
  void models(const core::Uuid&, const json& list) override {
    std::lock_guard lock(mutex_);
    models_.push_back(list);
  }
  void slash_commands(const core::Uuid&, const json& commands, const std::string&) override {
    std::lock_guard lock(mutex_);
    commands_.push_back(commands);
  }
  void mcp_status(const core::Uuid&, const json&) override {}
  std::vector<json> models_lists() const {
    std::lock_guard lock(mutex_);
    return models_;
  }
  std::vector<json> command_lists() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> models_;
  std::vector<json> commands_;
};

TEST_F(ClaudeSessionTest, AnAnswerWithoutListsLeavesTheCachedModelsInUse) {
  const std::vector<adapters::ModelOption> cached = {{"cached-model", "Cached", std::nullopt}};
  agents::write_models_cache("claude-code", cached);
  {
    ScopedEnv bare("FAKE_CLAUDE_BARE_INITIALIZE", "1");
    auto sink = std::make_shared<ListSink>();
    const core::WorkItemFull w = session();
    auto r = request(LaunchIntent::Start, "hello");
    r.event_sink = sink;
    auto launched = lifecycle_->launch_session(w.id, r);
    ASSERT_TRUE(launched) << launched.error().display();
    ASSERT_TRUE(eventually([&] { return turn_completed(w); }));
    EXPECT_EQ(agents::read_models_cache("claude-code"), cached);
    EXPECT_EQ(sink->models_lists(),
              std::vector<json>{json::array(
                  {{{"value", "cached-model"}, {"display_name", "Cached"}, {"description", nullptr}}})});
    EXPECT_TRUE(sink->command_lists().empty());
  }
  // An answer with lists replaces the cached models and shows both.
  auto sink = std::make_shared<ListSink>();
  const core::WorkItemFull w = session();
  auto r = request(LaunchIntent::Start, "hello");
  r.event_sink = sink;
  auto launched = lifecycle_->launch_session(w.id, r);
  ASSERT_TRUE(launched) << launched.error().display();
  const auto models = agents::read_models_cache("claude-code");
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].value, "claude-sonnet");
  ASSERT_EQ(sink->models_lists().size(), 1u);
  EXPECT_EQ(sink->models_lists()[0].size(), 2u);
  EXPECT_EQ(sink->command_lists(), std::vector<json>{json::array({"review", "init"})});
}

TEST_F(ClaudeSessionTest, ModelsAreSeededByAHandshake) {
  auto models = engine::agents::discover_and_cache_models(*ctx_, "claude-code", true);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].value, "claude-sonnet");
  EXPECT_EQ(models[1].display_name, "claude-opus");
  EXPECT_EQ(agents::read_models_cache("claude-code"), models);
  // The handshake never sent a turn; its process is gone.
  for (const auto& line : agent_lines()) EXPECT_FALSE(line.is_object() && line.value("type", "") == "user");
  EXPECT_FALSE(engine::agents::read_mode_taxonomy_cache("claude-code"));
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
