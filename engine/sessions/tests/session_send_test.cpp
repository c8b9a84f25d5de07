// Sending, steering and interrupting: the road a prompt takes for every
// session state, real turns of the fake `claude` through the session
// lifecycle, and an agent that refuses its turn.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/orchestration/orchestration_context.hpp"
#include "engine/sessions/lifecycle_session_ops.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/test_adapters.hpp"
#include "engine/work_items/work_item_repository.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_programs.hpp"

namespace tavrin::engine::sessions {
namespace {

using core::WorkItemStatus;
using nlohmann::json;
using tavrin::testing::eventually;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

// The host side of the operations: nothing of its own is asked for here.
class TestSessionOps final : public LifecycleSessionOps {
 public:
  using LifecycleSessionOps::LifecycleSessionOps;
  std::optional<nlohmann::json> seed_model_cache(const std::string&) override { return std::nullopt; }
  nlohmann::json discover_slash_commands(const std::string&) override { return json::array(); }
  std::optional<std::string> frontmatter_description(const std::string&) override { return std::nullopt; }
  std::vector<SlashCommandInfo> describe_slash_commands(const std::vector<std::string>&,
                                                        const std::filesystem::path&) override {
    return {};
  }
};

// Session operations that only record relaunches.
class RecordingOps final : public SessionOps {
 public:
  Result<void, std::string> start_session(AppContext&, const core::Uuid&, std::string, MessageInputs,
                                          std::optional<std::string>, std::optional<std::string>) override {
    return {};
  }
  Result<void, std::string> resume_session(AppContext&, const core::Uuid&, std::optional<std::string>,
                                           std::optional<std::string>, std::optional<std::string>,
                                           std::optional<std::string>) override {
    return {};
  }
  Result<void, std::string> launch_lifecycle(AppContext&, const core::Uuid&, std::string text,
                                             MessageInputs) override {
    launched.push_back(std::move(text));
    return {};
  }
  Result<void, std::string> send_message(AppContext&, const core::Uuid&, std::string,
                                         MessageInputs) override {
    return {};
  }
  Result<void, std::string> clear_context(AppContext&, const core::Uuid&) override { return {}; }
  Result<void, std::string> interrupt_session(AppContext&, const core::Uuid&) override { return {}; }
  Result<void, SessionServiceError> steer_session(AppContext&, const core::Uuid&, std::string) override {
    return {};
  }
  std::optional<nlohmann::json> seed_model_cache(const std::string&) override { return std::nullopt; }
  nlohmann::json discover_slash_commands(const std::string&) override { return json::array(); }
  std::optional<std::string> frontmatter_description(const std::string&) override { return std::nullopt; }
  std::vector<SlashCommandInfo> describe_slash_commands(const std::vector<std::string>&,
                                                        const std::filesystem::path&) override {
    return {};
  }
  std::vector<std::string> launched;
};

// An agent whose every turn, steer and interrupt fails, or that cannot steer.
class RefusingAdapter final : public adapters::AgentAdapter {
 public:
  std::string id() const override { return "claude-code"; }
  std::string display_name() const override { return "Refusing"; }
  Result<adapters::AgentDetection, adapters::AdapterError> detect() override {
    return unexpected(adapters::AdapterError::unsupported("detect"));
  }
  Result<std::shared_ptr<adapters::ManagedProcess>, adapters::AdapterError> spawn(
      const adapters::SpawnConfig&) override {
    return unexpected(adapters::AdapterError::unsupported("spawn"));
  }
  Result<adapters::ConversationStart, adapters::AdapterError> begin_conversation(
      adapters::ManagedProcess&, const adapters::ConversationSettings&) override {
    return adapters::ConversationStart{};
  }
  Result<void, adapters::AdapterError> send_turn(adapters::ManagedProcess&,
                                                 const adapters::UserTurn&) override {
    return unexpected(adapters::AdapterError::process_io("Broken pipe"));
  }
  std::optional<std::string> current_model() const override { return std::nullopt; }
  std::vector<std::string> permission_modes() const override { return {"default"}; }
  bool is_bypass_mode(std::string_view) const override { return false; }
  Result<void, adapters::AdapterError> interrupt_turn(adapters::ManagedProcess&) override {
    return unexpected(adapters::AdapterError::protocol("no turn"));
  }
  Result<std::vector<adapters::AdapterEvent>, adapters::AdapterError> parse_line(std::string_view) override {
    return std::vector<adapters::AdapterEvent>{};
  }
  std::optional<adapters::StreamingSnapshot> streaming_snapshot() const override { return std::nullopt; }
  void clear_streaming() override {}
  std::vector<adapters::AdapterEvent> take_streaming_rows() override { return {}; }
};

std::string pending_prompt(const std::string& id, const std::string& kind) {
  return R"({"id":"r-)" + id + R"(","timestamp":"t","type":"prompt_pending","content":{"prompt_id":")" + id +
         R"(","prompt_kind":")" + kind + R"(","source":"tool_use","payload":{"plan":")" + id + R"("}}})" +
         "\n";
}

class SessionSendTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(work_);
    std::filesystem::create_symlink(tavrin::testing::fixture_program("fake-tavrin-mcp"), bin_ / "tavrin-mcp");
    std::filesystem::create_symlink(tavrin::testing::fixture_program("fake-claude"), bin_ / "claude");
    build();
    server_ctx_ = mcp_http_server::make_server_context(ctx_, mcp_http_server::ServerHost{runtime_.get()});
    auto server = mcp_http_server::McpHttpServer::start(server_ctx_, {.publish_runtime_files = false});
    ASSERT_TRUE(server) << server.error();
    server_ = *server;
    launch::LifecycleServices services;
    services.mcp = {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready};
    services.loopback_port = [server = server_] { return server->port(); };
    services.mcp_ready_timeout = std::chrono::seconds(5);
    ops_ =
        std::make_shared<TestSessionOps>(ctx_, std::move(services), SessionServiceHooks{}, nullptr, nullptr);
  }

  void TearDown() override {
    for (const auto& id : ctx_->process_manager->live_work_item_ids()) {
      if (auto entry = ctx_->process_manager->get(id)) {
        entry->state->process->close_stdin();
        terminate_process_gracefully(*entry->state->process, std::chrono::seconds(2));
      }
      if (auto reader = ops_->lifecycle()->reader(id)) reader->wait_finished();
    }
    if (server_) server_->stop();
  }

  core::WorkItemFull session(WorkItemStatus status = WorkItemStatus::Stopped,
                             std::string agent = "claude-code") {
    core::WorkItemFull w = item("claude", work_.string(), status);
    std::get<core::InteractiveKind>(w.kind).agent.agent_id = std::move(agent);
    ctx_->persist_work_item(w);
    return w;
  }

  // A shell standing in for a live agent of the session.
  std::shared_ptr<adapters::ManagedProcess> register_live(const core::Uuid& id,
                                                          std::shared_ptr<adapters::AgentAdapter> adapter) {
    core::SpawnOptions options("/bin/sh", {"-c", "sleep 30"});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    options.new_process_group = true;
    auto child = core::spawn(options);
    EXPECT_TRUE(child);
    auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
    auto state = std::make_shared<ProcessState>();
    state->process = process;
    ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
      ManagedProcess entry{process->pid(), registry.next_generation(id), state, false};
      entry.agent_id = "claude-code";
      entry.adapter = std::move(adapter);
      registry.insert(id, std::move(entry));
    });
    return process;
  }

  WorkItemStatus status_of(const core::WorkItemFull& w) { return ctx_->work_items->load(w.id)->status; }

  std::vector<core::SessionRow> rows_of(const core::WorkItemFull& w) {
    std::vector<core::SessionRow> rows;
    auto stored = ctx_->work_items->load(w.id);
    if (!stored || !stored->session_path()) return rows;
    std::ifstream in(*stored->session_path());
    for (std::string line; std::getline(in, line);) {
      if (auto row = parse_session_row(line)) rows.push_back(std::move(*row));
    }
    return rows;
  }

  std::optional<core::SessionRow> user_row(const core::WorkItemFull& w, std::string_view text) {
    for (auto& row : rows_of(w)) {
      if (const auto* content = std::get_if<core::UserContent>(&row.content);
          content && content->text == text)
        return row;
    }
    return std::nullopt;
  }

  bool assistant_said(const core::WorkItemFull& w, std::string_view text) {
    for (const auto& row : rows_of(w)) {
      if (const auto* content = std::get_if<core::TextContent>(&row.content);
          row.type == core::RowType::Assistant && content && content->text == text)
        return true;
    }
    return false;
  }

  std::string agent_input() {
    std::ifstream in(agent_log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::string metadata_text(const core::SessionRow& row, const std::string& key) {
    if (!row.metadata) return {};
    auto it = row.metadata->find(key);
    return it != row.metadata->end() && it->second->is_string() ? it->second->get<std::string>()
                                                                : std::string();
  }

  engine::testing::TestHarnesses harnesses_{*registry_};
  TempDir scratch_{"tavrin-send"};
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
  std::shared_ptr<TestSessionOps> ops_;
};

TEST_F(SessionSendTest, TheSessionStateChoosesTheRoadOrTheRefusal) {
  const std::string still = std::string(kStillProcessing);
  const std::string starting = std::string(kAlreadyStartingOrProcessing);
  const std::string unresolved =
      "This session has an unresolved native plan that requires an explicit human plan response.";
  const std::string ambiguous =
      "Multiple unresolved native plans make the current review target ambiguous. Clear the session or "
      "reload "
      "before responding.";
  struct Case {
    WorkItemStatus status;
    bool live;
    std::string agent;
    int plans;  // unresolved Codex plans in the log
    std::optional<std::string> mode;
    std::string refusal;  // empty: relaunched with the prompt
    std::string current_state;
  };
  const Case cases[] = {
      {WorkItemStatus::Running, true, "claude-code", 0, {}, still, "Running"},
      {WorkItemStatus::Waiting, true, "claude-code", 0, {}, still, "Waiting"},
      {WorkItemStatus::Stopped,
       true,
       "claude-code",
       0,
       {},
       "Cannot send message in current state",
       "Stopped"},
      {WorkItemStatus::Completed,
       true,
       "claude-code",
       0,
       {},
       "Cannot send message in current state",
       "Completed"},
      {WorkItemStatus::Running, false, "claude-code", 0, {}, starting, "Running"},
      {WorkItemStatus::Waiting,
       false,
       "claude-code",
       0,
       {},
       "This Waiting session is not awaiting an explicit human response to its current native plan.",
       "Waiting"},
      {WorkItemStatus::Stopped, false, "claude-code", 0, {}, "", ""},
      {WorkItemStatus::Failed, false, "claude-code", 0, {}, "", ""},
      {WorkItemStatus::Ready, false, "claude-code", 0, {}, "", ""},
      {WorkItemStatus::Interrupted, false, "claude-code", 0, {}, "", ""},
      {WorkItemStatus::Ready, false, "codex", 1, {}, unresolved, "Ready"},
      {WorkItemStatus::Ready, false, "codex", 2, "default", ambiguous, "Ready"},
      {WorkItemStatus::Ready, false, "codex", 2, {}, unresolved, "Ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(core::status_name(c.status)) + (c.live ? " live " : " idle ") + c.agent + " " +
                 std::to_string(c.plans));
    core::WorkItemFull w = session(c.status, c.agent);
    if (c.plans > 0) {
      const auto log = scratch_ / (w.id.to_string() + ".jsonl");
      std::ofstream out(log);
      for (int i = 0; i < c.plans; ++i) out << pending_prompt("plan-" + std::to_string(i), "plan");
      std::get<core::InteractiveKind>(w.kind).agent.session_path = log.string();
      ctx_->persist_work_item(w);
    }
    std::shared_ptr<adapters::ManagedProcess> process;
    if (c.live) process = register_live(w.id, std::make_shared<RefusingAdapter>());
    RecordingOps recording;
    MessageInputs inputs;
    inputs.collaboration_mode = c.mode;
    auto sent = ops_->service().send_message(w.id, "hello", inputs, recording);
    if (c.refusal.empty()) {
      ASSERT_TRUE(sent) << sent.error().display();
      EXPECT_EQ(recording.launched, std::vector<std::string>{"hello"});
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind, SessionServiceError::Kind::InvalidState);
      EXPECT_EQ(sent.error().display(), c.refusal);
      EXPECT_EQ(sent.error().current, c.current_state);
      EXPECT_EQ(sent.error().operation, "send_message");
      EXPECT_TRUE(recording.launched.empty());
      EXPECT_EQ(status_of(w), c.status) << "a refusal changes nothing";
    }
    if (process) {
      if (auto taken = ctx_->process_manager->take_process(w.id))
        terminate_process_gracefully(*taken->state->process);
    }
  }
}

TEST_F(SessionSendTest, TheEntryCapCountsAttachmentsAndContextTogether) {
  const core::WorkItemFull w = session(WorkItemStatus::Stopped);
  struct Case {
    std::size_t attachments, items;
    bool passes;
  };
  for (const Case c : {Case{20, 12, true}, Case{20, 13, false}, Case{0, 33, false}, Case{32, 0, true}}) {
    RecordingOps recording;
    MessageInputs inputs;
    inputs.attachments = std::vector<core::AttachmentInput>(
        c.attachments, core::AttachmentInput{core::AttachmentType::File, "", "f"});
    inputs.context_items = std::vector<core::ContextItem>(c.items);
    auto sent = ops_->service().send_message(w.id, "hi", inputs, recording);
    EXPECT_EQ(sent.has_value(), c.passes) << c.attachments << "+" << c.items;
    if (!c.passes) {
      EXPECT_EQ(sent.error().display(), "Validation error for attachments: too many message entries: " +
                                            std::to_string(c.attachments + c.items) +
                                            " exceeds the 32 total cap");
      EXPECT_TRUE(recording.launched.empty());
    }
  }
}

TEST_F(SessionSendTest, AnAgentThatRefusesTheTurnIsEndedAndTheSessionFails) {
  const core::WorkItemFull w = session(WorkItemStatus::Ready);
  auto process = register_live(w.id, std::make_shared<RefusingAdapter>());
  const auto log = scratch_ / "refused.jsonl";
  core::WorkItemFull stored = *ctx_->work_items->load(w.id);
  std::get<core::InteractiveKind>(stored.kind).agent.session_path = log.string();
  ctx_->persist_work_item(stored);

  RecordingOps recording;
  auto sent = ops_->service().send_message(w.id, "are you there", {}, recording);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, SessionServiceError::Kind::Agent);
  EXPECT_EQ(sent.error().agent_code, "send_failed");
  EXPECT_EQ(sent.error().message, "Failed to send message: Process I/O error: Broken pipe");
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  EXPECT_EQ(status_of(w), WorkItemStatus::Failed);
  // The process was ended through its group, not left running unregistered.
  auto exited = process->child().wait_for(std::chrono::seconds(2));
  ASSERT_TRUE(exited && *exited);
  // The row written before the attempt stays.
  EXPECT_TRUE(user_row(w, "are you there"));
  EXPECT_TRUE(recording.launched.empty());
}

TEST_F(SessionSendTest, ALiveSessionTakesTheTurnAndAStoppedOneIsStartedAgain) {
  ScopedEnv conversation("FAKE_CLAUDE_SESSION", "conv-send");
  ScopedEnv known("FAKE_CLAUDE_KNOWN", "conv-send");
  const core::WorkItemFull w = session();
  ASSERT_TRUE(ops_->start(w.id, "hello", {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(
      eventually([&] { return assistant_said(w, "echo: hello") && status_of(w) == WorkItemStatus::Ready; }));
  const auto generation = ctx_->process_manager->process_generation(w.id);
  auto first = user_row(w, "hello");
  ASSERT_TRUE(first);
  EXPECT_EQ(metadata_text(*first, "turn_input_kind"), "start");
  EXPECT_EQ(metadata_text(*first, "client_user_message_id"), first->id);

  MessageInputs inputs;
  core::JsonMap sender;
  sender.emplace("sender_type", json("user"));
  sender.emplace("sender_name", json("Ada"));
  inputs.sender_metadata = sender;
  ASSERT_TRUE(ops_->send_message(*ctx_, w.id, "second", inputs));
  ASSERT_TRUE(eventually([&] { return assistant_said(w, "echo: second"); }));
  EXPECT_EQ(ctx_->process_manager->process_generation(w.id), generation) << "the same process took the turn";
  auto row = user_row(w, "second");
  ASSERT_TRUE(row);
  EXPECT_EQ(metadata_text(*row, "turn_input_kind"), "start");
  EXPECT_EQ(metadata_text(*row, "client_user_message_id"), row->id);
  EXPECT_EQ(metadata_text(*row, "sender_name"), "Ada");

  // Sending while the agent works is refused.
  ASSERT_TRUE(eventually([&] { return status_of(w) == WorkItemStatus::Ready; }));
  ASSERT_TRUE(ops_->send_message(*ctx_, w.id, "slow one", {}));
  auto busy = ops_->send_message(*ctx_, w.id, "third", {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kStillProcessing);

  // Interrupted, the session is ready on the same process; a pending
  // question of the session is closed as stopped.
  const auto log = *ctx_->work_items->load(w.id)->session_path();
  std::ofstream(log, std::ios::app) << pending_prompt("q-1", "question");
  ASSERT_TRUE(ops_->interrupt_session(*ctx_, w.id));
  EXPECT_EQ(status_of(w), WorkItemStatus::Ready);
  EXPECT_EQ(ctx_->process_manager->process_generation(w.id), generation);
  EXPECT_TRUE(eventually([&] { return agent_input().find("\"interrupt\"") != std::string::npos; }));
  bool closed = false;
  for (const auto& r : rows_of(w))
    closed |= r.type == core::RowType::PromptResolved &&
              r.to_value().dump().find("q-1") != std::string::npos &&
              r.to_value().dump().find("stopped") != std::string::npos;
  EXPECT_TRUE(closed);

  // Stopped, the next prompt starts the agent again on the same conversation.
  DisconnectHooks hooks;
  hooks.reader_of = [this](const core::Uuid& id) { return ops_->lifecycle()->reader(id); };
  ASSERT_TRUE(disconnect_session(*ctx_, ops_->mcp_registries(), w.id, {}, hooks));
  ASSERT_TRUE(eventually([&] { return status_of(w) == WorkItemStatus::Stopped; }));
  ASSERT_TRUE(ops_->send_message(*ctx_, w.id, "again", {}));
  ASSERT_TRUE(eventually([&] { return assistant_said(w, "echo: again"); }));
  EXPECT_NE(ctx_->process_manager->process_generation(w.id), generation);
}

TEST_F(SessionSendTest, ASteerIsRecordedOnlyAfterTheAgentTookIt) {
  const core::WorkItemFull w = session();
  ASSERT_TRUE(ops_->start(w.id, "slow start", {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(eventually([&] { return status_of(w) == WorkItemStatus::Running; }));

  core::JsonMap sender;
  sender.emplace("client_user_message_id", json("abc"));
  auto steered = ops_->service().steer(w.id, "also check the tests", std::nullopt,
                                       std::vector<core::ContextItem>{}, sender);
  ASSERT_TRUE(steered) << steered.error().display();
  EXPECT_TRUE(eventually([&] { return agent_input().find("also check the tests") != std::string::npos; }));
  auto row = user_row(w, "also check the tests");
  ASSERT_TRUE(row);
  EXPECT_EQ(metadata_text(*row, "turn_input_kind"), "steer");
  EXPECT_EQ(metadata_text(*row, "client_user_message_id"), "abc");
  EXPECT_EQ(status_of(w), WorkItemStatus::Running) << "a steer changes no work item field";
  ASSERT_TRUE(ops_->interrupt_session(*ctx_, w.id));
}

TEST_F(SessionSendTest, SteerAndInterruptRefusals) {
  // Not running or waiting: neither acts, whatever the registry holds.
  for (const auto status : {WorkItemStatus::Ready, WorkItemStatus::Stopped, WorkItemStatus::Completed,
                            WorkItemStatus::Failed, WorkItemStatus::Paused, WorkItemStatus::Interrupted}) {
    const core::WorkItemFull w = session(status);
    auto steered = ops_->service().steer(w.id, "x", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(steered);
    EXPECT_EQ(steered.error().kind, SteerError::Kind::SessionNotActive);
    auto interrupted = ops_->service().interrupt_session(w.id);
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().display(), "Can only interrupt a Running or Waiting session");
    EXPECT_EQ(interrupted.error().current, std::string(core::status_title(status)));
    EXPECT_EQ(interrupted.error().operation, "interrupt_session");
  }
  // Running without a live process.
  const core::WorkItemFull orphan = session(WorkItemStatus::Running);
  EXPECT_EQ(ops_->service().steer(orphan.id, "x", std::nullopt, std::nullopt, std::nullopt).error().kind,
            SteerError::Kind::SessionNotActive);
  auto no_process = ops_->service().interrupt_session(orphan.id);
  ASSERT_FALSE(no_process);
  EXPECT_EQ(no_process.error().current, "no_process");
  EXPECT_EQ(no_process.error().display(), "No active process for this session");

  // An adapter that cannot steer, and one that refuses the interrupt.
  const core::WorkItemFull live = session(WorkItemStatus::Waiting);
  auto process = register_live(live.id, std::make_shared<RefusingAdapter>());
  auto steered = ops_->service().steer(live.id, "x", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(steered);
  EXPECT_EQ(steered.error().kind, SteerError::Kind::Unsupported);
  EXPECT_EQ(steered.error().message, "Adapter has not implemented write_steer_turn");
  auto refused = ops_->service().interrupt_session(live.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().agent_code, "interrupt_failed");
  EXPECT_EQ(refused.error().display(), "Failed to interrupt turn: Protocol error: no turn");
  EXPECT_EQ(status_of(live), WorkItemStatus::Waiting);
  if (auto taken = ctx_->process_manager->take_process(live.id))
    terminate_process_gracefully(*taken->state->process);
}

TEST_F(SessionSendTest, TakingAProcessOutClearsItsMarksAndItsContext) {
  const core::WorkItemFull w = session(WorkItemStatus::Ready);
  auto process = register_live(w.id, std::make_shared<RefusingAdapter>());
  std::uint64_t generation = 0;
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    generation = registry.processes.at(w.id).generation;
    registry.record_expected_exit(w.id, generation, 1);
    registry.record_expected_exit(w.id, generation + 7, 1);
    registry.orchestration[w.id] = std::make_shared<orchestration::OrchestrationContext>();
  });
  ASSERT_TRUE(ctx_->process_manager->launch_context(w.id));
  auto taken = ctx_->process_manager->take_process(w.id);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->superseded->load());
  EXPECT_FALSE(ctx_->process_manager->launch_context(w.id));
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    EXPECT_FALSE(registry.expected_exit(w.id, generation));
    EXPECT_FALSE(registry.expected_exit(w.id, generation + 7));
  });
  EXPECT_EQ(ctx_->process_manager->running_count(), 0u);
  EXPECT_FALSE(ctx_->process_manager->take_process(w.id)) << "a second take finds nothing";
  terminate_process_gracefully(*taken->state->process);
}

}  // namespace
}  // namespace tavrin::engine::sessions
