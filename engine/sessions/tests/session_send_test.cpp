// Sending, steering and interrupting: the road a prompt takes for every
// session state, real turns of the fake `claude` through the session
// lifecycle, and an agent that refuses its turn.

#include <signal.h>

#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/channel.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/orchestration/orchestration_context.hpp"
#include "engine/prompts/pending_plan_scan.hpp"
#include "engine/sessions/lifecycle_session_ops.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/live_claude_fixture.hpp"
#include "engine/testing/session_ops_doubles.hpp"
#include "engine/testing/stub_adapter.hpp"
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
using TestSessionOps = engine::testing::LifecycleOpsWithoutDiscovery;

// Session operations that only record relaunches.
class RecordingOps final : public engine::testing::QuietSessionOps {
 public:
  Result<void, std::string> launch_lifecycle(AppContext&, const core::Uuid& id, std::string text,
                                             MessageInputs) override {
    launched.push_back(std::move(text));
    claim_held_at_launch = held_session_claim() == id;
    if (fail) return unexpected(*fail);
    return {};
  }
  std::optional<std::string> fail;
  bool claim_held_at_launch = false;
  std::vector<std::string> launched;
};

// An agent whose every turn, steer and interrupt fails, or that cannot steer.
class RefusingAdapter final : public engine::testing::StubAdapter {
 public:
  RefusingAdapter() : StubAdapter("claude-code", "Refusing") {}
  Result<void, adapters::AdapterError> send_turn(adapters::ManagedProcess&,
                                                 const adapters::UserTurn& turn) override {
    if (accepts) {
      turns.push_back(turn);
      return {};
    }
    return unexpected(adapters::AdapterError::process_io("Broken pipe"));
  }
  /// Takes turns (and records them) instead of refusing them.
  bool accepts = false;
  std::vector<adapters::UserTurn> turns;
  Result<void, adapters::AdapterError> interrupt_turn(adapters::ManagedProcess&) override {
    return unexpected(adapters::AdapterError::protocol("no turn"));
  }
};

// The host's sink, recording what a clear tells it.
class ClearRecordingSink final : public launch::SessionEventSink {
 public:
  void models(const core::Uuid&, const nlohmann::json&) override {}
  void slash_commands(const core::Uuid&, const nlohmann::json&, const std::string&) override {}
  void mcp_status(const core::Uuid&, const nlohmann::json&) override {}
  void tray_attention() override { ++tray_calls; }
  void session_cleared(const core::Uuid& id, std::uint64_t generation) override {
    cleared.emplace_back(id, generation);
  }
  int tray_calls = 0;
  std::vector<std::pair<core::Uuid, std::uint64_t>> cleared;
};

std::string pending_prompt(const std::string& id, const std::string& kind) {
  return R"({"id":"r-)" + id + R"(","timestamp":"t","type":"prompt_pending","content":{"prompt_id":")" + id +
         R"(","prompt_kind":")" + kind + R"(","source":"tool_use","payload":{"plan":")" + id + R"("}}})" +
         "\n";
}

class SessionSendTest : public engine::testing::LiveClaudeTest {
 protected:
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

  using LiveClaudeTest::rows_of;
  std::vector<core::SessionRow> rows_of(const core::WorkItemFull& w) { return rows_of(w.id); }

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

  static std::string metadata_text(const core::SessionRow& row, const std::string& key) {
    if (!row.metadata) return {};
    auto it = row.metadata->find(key);
    return it != row.metadata->end() && it->second->is_string() ? it->second->get<std::string>()
                                                                : std::string();
  }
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

namespace tavrin::engine::sessions {
namespace {

// The resolution rows of the log, as "prompt_id status".
std::vector<std::string> plan_resolutions(const std::vector<core::SessionRow>& rows) {
  std::vector<std::string> found;
  for (const auto& row : rows) {
    if (const auto* resolved = std::get_if<core::PromptResolvedContent>(&row.content);
        resolved && resolved->prompt_kind == core::PromptKind::Plan) {
      for (const auto& [value, name] : core::enum_names(core::PromptResolution{}))
        if (value == resolved->status) found.push_back(resolved->prompt_id + " " + std::string(name));
    }
  }
  return found;
}

TEST_F(SessionSendTest, AnExplicitAnswerToACodexPlanIsRecordedThenDelivered) {
  struct Case {
    std::string name;
    bool live;
    std::string mode;
    bool permission_open;
    std::optional<std::string> launch_fails;
    std::string error;  // empty: accepted
    std::vector<std::string> resolutions;
    WorkItemStatus after;
  };
  const Case cases[] = {
      {"idle, implement the plan",
       false,
       "default",
       false,
       {},
       "",
       {"plan-0 approved"},
       WorkItemStatus::Running},
      {"live, keep planning", true, "plan", false, {}, "", {"plan-0 answered"}, WorkItemStatus::Running},
      {"a permission is still open",
       false,
       "default",
       true,
       {},
       "This session has a pending permission or question that must be answered through its dedicated "
       "response control.",
       {},
       WorkItemStatus::Waiting},
      {"the relaunch fails: the plan is open again",
       false,
       "default",
       false,
       "spawn failed",
       "Internal error: spawn failed",
       {"plan-0 approved"},
       WorkItemStatus::Waiting},
  };
  for (const Case& c : cases) {
    core::WorkItemFull w = session(WorkItemStatus::Waiting, "codex");
    const auto log = scratch_ / (w.id.to_string() + ".jsonl");
    {
      std::ofstream out(log);
      if (c.permission_open) out << pending_prompt("perm-1", "permission");
      out << pending_prompt("plan-0", "plan");
    }
    w.agent()->session_path = log.string();
    ctx_->persist_work_item(w);
    std::shared_ptr<adapters::ManagedProcess> process;
    auto adapter = std::make_shared<RefusingAdapter>();
    adapter->accepts = true;
    if (c.live) process = register_live(w.id, adapter);
    RecordingOps recording;
    recording.fail = c.launch_fails;
    MessageInputs inputs;
    inputs.collaboration_mode = c.mode;

    auto sent = ops_->service().send_message(w.id, "go ahead", inputs, recording);
    if (c.error.empty()) {
      ASSERT_TRUE(sent) << c.name << ": " << sent.error().display();
    } else {
      ASSERT_FALSE(sent) << c.name;
      EXPECT_EQ(sent.error().display(), c.error) << c.name;
    }
    EXPECT_EQ(plan_resolutions(rows_of(w)), c.resolutions) << c.name;
    EXPECT_EQ(status_of(w), c.after) << c.name;
    if (c.live) {
      ASSERT_EQ(adapter->turns.size(), 1u) << c.name;
      EXPECT_EQ(adapter->turns[0].message, "go ahead") << c.name;
      EXPECT_EQ(adapter->turns[0].collaboration_mode, "plan") << c.name;
      EXPECT_TRUE(user_row(w, "go ahead")) << c.name;
      EXPECT_TRUE(recording.launched.empty()) << c.name;
    } else if (!c.permission_open) {
      EXPECT_EQ(recording.launched, std::vector<std::string>{"go ahead"}) << c.name;
      EXPECT_TRUE(recording.claim_held_at_launch) << c.name << ": the launch inherits the claim";
    } else {
      EXPECT_TRUE(recording.launched.empty()) << c.name;
    }
    if (c.launch_fails) {
      auto plans = prompts::scan_pending_plan_prompts(log);
      ASSERT_TRUE(plans) << c.name;
      ASSERT_EQ(plans->size(), 1u) << c.name;
      EXPECT_EQ(plans->front().prompt_id, "plan-0") << c.name;
      EXPECT_TRUE(claim_session_start(*ctx_, w.id)) << c.name << ": the claim was released";
    }
    if (process) {
      if (auto taken = ctx_->process_manager->take_process(w.id))
        terminate_process_gracefully(*taken->state->process);
    }
  }
}

class SessionClearTest : public SessionSendTest {
 protected:
  void SetUp() override {
    SessionSendTest::SetUp();
    launch::LifecycleServices services;
    services.mcp = {server_ctx_->capabilities, server_ctx_->bootstraps, server_ctx_->ready};
    services.loopback_port = [server = server_] { return server->port(); };
    services.mcp_ready_timeout = std::chrono::seconds(5);
    ops_ =
        std::make_shared<TestSessionOps>(ctx_, std::move(services), SessionServiceHooks{}, events_, nullptr);
    auto [raw_tx, raw_rx] = core::unbounded_channel<std::string>();
    auto [msg_tx, msg_rx] = core::unbounded_channel<cloud::CloudOutgoingMessage>();
    relay_->connection.attach_senders(std::move(raw_tx), std::move(msg_tx));
    frames_ = std::make_shared<core::Receiver<std::string>>(std::move(raw_rx));
    messages_ = std::make_shared<core::Receiver<cloud::CloudOutgoingMessage>>(std::move(msg_rx));
  }

  std::vector<std::string> frames() {
    std::vector<std::string> sent;
    while (auto frame = frames_->try_recv()) sent.push_back(*frame);
    return sent;
  }

  const core::AgentBinding& agent_of(const core::WorkItemFull& w) {
    stored_ = *ctx_->work_items->load(w.id);
    return *stored_.agent();
  }

  SessionServiceTimings quick_ = [] {
    SessionServiceTimings t;
    t.clear_term_wait = std::chrono::milliseconds(300);
    t.clear_kill_wait = std::chrono::milliseconds(300);
    return t;
  }();
  std::shared_ptr<ClearRecordingSink> events_ = std::make_shared<ClearRecordingSink>();
  std::shared_ptr<core::Receiver<std::string>> frames_;
  std::shared_ptr<core::Receiver<cloud::CloudOutgoingMessage>> messages_;
  core::WorkItemFull stored_;
};

TEST_F(SessionClearTest, ClearThroughSendGivesTheSessionAFreshConversation) {
  ScopedEnv conversation("FAKE_CLAUDE_SESSION", "conv-clear");
  const core::WorkItemFull w = session();
  ASSERT_TRUE(ops_->start(w.id, "hello", {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(
      eventually([&] { return assistant_said(w, "echo: hello") && status_of(w) == WorkItemStatus::Ready; }));
  ASSERT_EQ(agent_of(w).harness_state.conversation_id, "conv-clear");
  const std::filesystem::path log = *agent_of(w).session_path;
  auto reader = ops_->lifecycle()->reader(w.id);
  ASSERT_TRUE(reader);
  std::ofstream(log, std::ios::app) << pending_prompt("q-1", "question");
  (void)frames();

  ASSERT_TRUE(ops_->send_message(*ctx_, w.id, " /clear ", {}));

  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  EXPECT_TRUE(reader->finished()) << "the agent and its reader ended";
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(std::filesystem::file_size(log), 0u) << "the log is emptied, the cancelled prompt with it";
  EXPECT_EQ(agent_of(w).harness_state.context_generation, 1u);
  EXPECT_EQ(agent_of(w).harness_state.conversation_id, std::nullopt);
  EXPECT_EQ(status_of(w), WorkItemStatus::Stopped);
  EXPECT_EQ(events_->cleared, (std::vector<std::pair<core::Uuid, std::uint64_t>>{{w.id, 1}}));
  EXPECT_GE(events_->tray_calls, 1);
  EXPECT_EQ(frames(), std::vector<std::string>{R"({"type":"context_cleared","session_id":")" +
                                               w.id.to_string() + R"(","context_generation":1})"});
  EXPECT_EQ(ctx_->sequence_manager->current_sequence(w.id.to_string()), 0u);

  // The next prompt starts a new agent, and the log numbers from 1 again.
  ASSERT_TRUE(ops_->send_message(*ctx_, w.id, "after", {}));
  ASSERT_TRUE(eventually([&] { return assistant_said(w, "echo: after"); }));
  const std::vector<core::SessionRow> rows = rows_of(w);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().sequence, 1u);
  EXPECT_TRUE(user_row(w, "after"));
  EXPECT_FALSE(user_row(w, "hello")) << "nothing of the old conversation is left";

  // "/clear" with further words is a prompt like any other.
  ASSERT_TRUE(eventually([&] { return status_of(w) == WorkItemStatus::Ready; }));
  ASSERT_TRUE(ops_->send_message(*ctx_, w.id, "/clear the cache", {}));
  EXPECT_TRUE(eventually([&] { return assistant_said(w, "echo: /clear the cache"); }));
  EXPECT_EQ(agent_of(w).harness_state.context_generation, 1u);
}

TEST_F(SessionClearTest, ASessionWithoutAProcessIsClearedTooAndABusyOneIsNot) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    std::uint64_t generation;
    bool log_exists;
    bool relay_attached;
    bool claimed;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"an idle session", 4, true, true, false, 5},
      {"a generation at its largest stays there", kMax, true, true, false, kMax},
      {"a missing log is created empty", 0, false, true, false, 1},
      {"a disconnected relay does not stop the clear", 2, true, false, false, 3},
      {"a start in flight refuses the clear", 7, true, true, true, 7},
  };
  for (const Case& c : cases) {
    SessionService service(ctx_, {}, quick_);
    core::WorkItemFull w = session(WorkItemStatus::Failed);
    const std::filesystem::path log = scratch_ / (w.id.to_string() + ".jsonl");
    if (c.log_exists) std::ofstream(log) << pending_prompt("p-1", "permission");
    core::AgentBinding& agent = *w.agent();
    agent.session_path = log.string();
    agent.harness_state.context_generation = c.generation;
    agent.harness_state.conversation_id = "old";
    ctx_->persist_work_item(w);
    if (!c.relay_attached) relay_->connection.reset_state();
    auto sink = std::make_shared<ClearRecordingSink>();

    std::optional<SessionStartClaim> claim;
    if (c.claimed) claim.emplace(*claim_session_start(*ctx_, w.id));
    auto cleared = service.clear_context(w.id, sink.get());
    const core::AgentBinding& after = agent_of(w);
    if (c.claimed) {
      ASSERT_FALSE(cleared) << c.name;
      EXPECT_EQ(cleared.error(),
                SessionServiceError::invalid_state("starting", "clear", std::string(kClearWhileStarting)))
          << c.name;
      EXPECT_EQ(cleared.error().display(), kClearWhileStarting) << c.name;
      EXPECT_EQ(after.harness_state.conversation_id, "old") << c.name;
      EXPECT_EQ(status_of(w), WorkItemStatus::Failed) << c.name;
      EXPECT_GT(std::filesystem::file_size(log), 0u) << c.name;
      EXPECT_TRUE(sink->cleared.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(cleared) << c.name << ": " << cleared.error().display();
    EXPECT_EQ(after.harness_state.context_generation, c.expected) << c.name;
    EXPECT_EQ(after.harness_state.conversation_id, std::nullopt) << c.name;
    EXPECT_EQ(status_of(w), WorkItemStatus::Stopped) << c.name;
    ASSERT_TRUE(std::filesystem::exists(log)) << c.name;
    EXPECT_EQ(std::filesystem::file_size(log), 0u) << c.name;
    EXPECT_EQ(sink->tray_calls, 0) << c.name << ": no process, no tray call";
    EXPECT_EQ(sink->cleared, (std::vector<std::pair<core::Uuid, std::uint64_t>>{{w.id, c.expected}}))
        << c.name;
    const std::vector<std::string> sent = frames();
    EXPECT_EQ(sent.size(), c.relay_attached ? 1u : 0u) << c.name;
  }
}

TEST_F(SessionClearTest, AnAutomatedItemKeepsItsFieldsAndReportsGenerationZero) {
  SessionService service(ctx_, {}, quick_);
  core::WorkItemFull w = item("automated", work_.string(), WorkItemStatus::Completed);
  w.kind = core::AutomatedKind{};
  ctx_->persist_work_item(w);
  auto sink = std::make_shared<ClearRecordingSink>();
  ASSERT_TRUE(service.clear_context(w.id, sink.get()));
  EXPECT_EQ(status_of(w), WorkItemStatus::Stopped);
  EXPECT_EQ(sink->cleared, (std::vector<std::pair<core::Uuid, std::uint64_t>>{{w.id, 0}}));
  EXPECT_EQ(frames(), std::vector<std::string>{R"({"type":"context_cleared","session_id":")" +
                                               w.id.to_string() + R"(","context_generation":0})"});
  auto missing = service.clear_context(core::Uuid::new_v4(), sink.get());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SessionServiceError::Kind::NotFound);
}

TEST_F(SessionClearTest, AnAgentIgnoringSigtermIsKilledWithItsWholeGroup) {
  SessionService service(ctx_, {}, quick_);
  const core::WorkItemFull w = session(WorkItemStatus::Running);
  const std::filesystem::path grandchild = scratch_ / "grandchild.pid";
  core::SpawnOptions options("/bin/sh", {"-c", "trap '' TERM; sleep 30 & echo $! > " + grandchild.string() +
                                                   "; while :; do sleep 0.1; done"});
  options.stdin_mode = core::Stdio::Pipe;
  options.stdout_mode = core::Stdio::Pipe;
  options.new_process_group = true;
  auto child = core::spawn(options);
  ASSERT_TRUE(child);
  auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
  auto state = std::make_shared<ProcessState>();
  state->process = process;
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    ManagedProcess entry{process->pid(), registry.next_generation(w.id), state, false};
    entry.agent_id = "claude-code";
    registry.insert(w.id, std::move(entry));
  });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(grandchild); }));
  pid_t sleeper = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream(grandchild) >> sleeper;
    return sleeper > 0;
  }));

  auto sink = std::make_shared<ClearRecordingSink>();
  ASSERT_TRUE(service.clear_context(w.id, sink.get()));
  auto status = process->child().wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((**status).signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return ::kill(sleeper, 0) != 0; })) << "the agent's own children end with it";
  EXPECT_EQ(sink->tray_calls, 1);
  EXPECT_EQ(status_of(w), WorkItemStatus::Stopped);
}

}  // namespace
}  // namespace tavrin::engine::sessions
