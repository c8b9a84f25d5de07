// Setting changes that stop the agent (Codex's kill-and-respawn), the
// disconnect's cascade and its signals, against real child processes
// registered as live agents.

#include "engine/sessions/session_service.hpp"

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "core/session_row.hpp"
#include "engine/cloud/pushable_work_items.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/session_settings_relay.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/stub_adapter.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;

// An agent that confirms setting changes by the request id it is given (as
// agents of the Agent Client Protocol do); it records what it was asked.
class CorrelatingAdapter final : public engine::testing::StubAdapter {
 public:
  CorrelatingAdapter() : StubAdapter("gemini", "Gemini CLI") {}
  Result<void, adapters::AdapterError> set_permission_mode(adapters::ManagedProcess& process,
                                                           const std::string& mode) override {
    return set_permission_mode(process, mode, "");
  }
  Result<void, adapters::AdapterError> set_permission_mode(adapters::ManagedProcess&, const std::string& mode,
                                                           const std::string& request_id) override {
    if (on_request) on_request(request_id);
    requests.push_back("mode " + mode + " " + request_id);
    if (fail) return unexpected(adapters::AdapterError::protocol("agent went away"));
    return {};
  }
  Result<void, adapters::AdapterError> set_model(adapters::ManagedProcess& process,
                                                 const adapters::ModelChoice& model) override {
    return set_model(process, model, "");
  }
  Result<void, adapters::AdapterError> set_model(adapters::ManagedProcess&,
                                                 const adapters::ModelChoice& model,
                                                 const std::string& request_id) override {
    requests.push_back("model " + model.model + " " + request_id);
    return {};
  }
  std::vector<std::string> permission_modes() const override { return {"default", "plan"}; }

  // How the agent takes a close request.
  enum class Close { NothingWritten, Answered, Unanswered, WriteFails };
  Result<bool, adapters::AdapterError> close_session(adapters::ManagedProcess&,
                                                     const std::string& correlation_id) override {
    closes.push_back(correlation_id);
    switch (close) {
      case Close::NothingWritten:
        return false;
      case Close::WriteFails:
        return unexpected(adapters::AdapterError::protocol("pipe closed"));
      case Close::Unanswered:
        return true;
      case Close::Answered:
        // The answer arrives through the output reader a little later.
        answerer = std::thread([reader = reader, correlation_id] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          auto sender = reader->services().close_waiters->with(
              [&](auto& waiters) -> std::optional<core::OneShotSender<std::monostate>> {
                auto it = waiters.find(correlation_id);
                if (it == waiters.end()) return std::nullopt;
                auto taken = std::move(it->second);
                waiters.erase(it);
                return taken;
              });
          if (sender) (void)sender->send(std::monostate{});
        });
        return true;
    }
    return false;
  }
  ~CorrelatingAdapter() override {
    if (answerer.joinable()) answerer.join();
  }

  std::function<void(const std::string&)> on_request;
  std::vector<std::string> requests;
  bool fail = false;
  Close close = Close::NothingWritten;
  std::shared_ptr<engine::sessions::reader::StdoutReader> reader;
  std::vector<std::string> closes;
  std::thread answerer;
};

class SessionServiceTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    build();
    window_ = ctx_->subscribe_cloud_state();
  }

  core::WorkItemFull codex_session(core::WorkItemStatus status = core::WorkItemStatus::Running) {
    core::WorkItemFull w = item("codex", scratch_.path().string(), status);
    std::get<core::InteractiveKind>(w.kind).agent.agent_id = "codex";
    w.permission_mode = "default";
    ctx_->persist_work_item(w);
    return w;
  }

  // A shell standing in for the agent; `stubborn` ignores SIGTERM.
  std::shared_ptr<adapters::ManagedProcess> register_process(const core::Uuid& id, bool stubborn = false,
                                                             std::string agent_id = "codex") {
    core::SpawnOptions options("/bin/sh",
                               {"-c", stubborn ? "trap '' TERM; while :; do sleep 1; done" : "sleep 30"});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    auto child = core::spawn(options);
    EXPECT_TRUE(child);
    auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
    auto state = std::make_shared<ProcessState>();
    state->process = process;
    ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
      ManagedProcess entry{process->pid(), registry.next_generation(id), state, false};
      entry.agent_id = std::move(agent_id);
      entry.permission_mode = "default";
      entry.reasoning_effort = "medium";
      entry.adapter = std::make_shared<adapters::codex::CodexAdapter>();
      registry.insert(id, std::move(entry));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return process;
  }

  static std::optional<int> exit_signal(adapters::ManagedProcess& process) {
    auto status = process.child().wait_for(std::chrono::seconds(5));
    if (!status || !*status) return std::nullopt;
    return (**status).signal;
  }

  std::vector<json> settings_events() {
    std::vector<json> payloads;
    while (auto event = window_.try_recv()) {
      if (const auto* changed = std::get_if<cloud::SessionSettingsChanged>(&*event))
        payloads.push_back(changed->payload.get());
    }
    return payloads;
  }

  tavrin::testing::TempDir scratch_{"tavrin-operations"};
  engine::sessions::launch::McpRegistries registries_{
      std::make_shared<engine::sessions::launch::McpCapabilityRegistry>(),
      std::make_shared<engine::sessions::launch::McpBootstrapRegistry>(),
      std::make_shared<engine::sessions::launch::McpReadyRegistry>()};
  SessionServiceTimings timings_{std::chrono::milliseconds(200), std::chrono::milliseconds(500),
                                 std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  core::BroadcastReceiver<cloud::CloudStateEvent> window_;
};

TEST_F(SessionServiceTest, IdleCodexModelChangeStopsTheAgent) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session();
  auto process = register_process(w.id);
  ASSERT_TRUE(service.set_model(w.id, std::string("gpt-5")));
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  EXPECT_EQ(exit_signal(*process), SIGTERM);
  EXPECT_EQ(ctx_->work_items->get(w.id)->current_model, "gpt-5");
  EXPECT_EQ(settings_events(),
            (std::vector<json>{{{"sessionId", w.id.to_string()}, {"currentModel", "gpt-5"}}}));
}

TEST_F(SessionServiceTest, CodexModelChangeDuringATurnWaitsForTheNextStart) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session();
  auto process = register_process(w.id);
  ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { registry.processes.at(w.id).slots->current_turn_id.set("turn-1"); });
  ASSERT_TRUE(service.set_model(w.id, std::string("gpt-5")));
  ASSERT_TRUE(ctx_->process_manager->contains(w.id));
  EXPECT_EQ(ctx_->process_manager->get(w.id)->model, "gpt-5");
  EXPECT_EQ(ctx_->work_items->get(w.id)->current_model, "gpt-5");
  EXPECT_FALSE(process->child().try_wait().value());
  (void)process->child().kill();
}

TEST_F(SessionServiceTest, CodexPermissionModeRestartStopsTheAgentUnderTheClaim) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session();
  auto process = register_process(w.id, /*stubborn=*/true);
  auto invalid = service.set_permission_mode(w.id, "plan");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(
      invalid.error().display(),
      "Validation error for mode: Invalid permission mode 'plan' for harness 'codex'. Valid: [\"default\", "
      "\"auto-review\", \"full-access\"]");
  {
    auto claim = claim_session_start(*ctx_, w.id);
    ASSERT_TRUE(claim);
    auto busy = service.set_permission_mode(w.id, "full-access");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(), "Session is already starting");
  }
  ASSERT_TRUE(service.set_permission_mode(w.id, "full-access"));
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  // SIGTERM is ignored; SIGKILL follows the grace period.
  EXPECT_EQ(exit_signal(*process), SIGKILL);
  const core::WorkItemFull stored = *ctx_->work_items->get(w.id);
  EXPECT_EQ(stored.permission_mode, "full-access");
  EXPECT_EQ(stored.status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(settings_events().back(),
            json({{"sessionId", w.id.to_string()}, {"permissionMode", "full-access"}}));
}

TEST_F(SessionServiceTest, ReasoningEffortChangeUsesTheDisconnectSequence) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session();
  auto process = register_process(w.id, /*stubborn=*/true);
  const auto started = std::chrono::steady_clock::now();
  service.set_reasoning_effort(w.id, "high");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(exit_signal(*process), SIGKILL);
  const core::WorkItemFull stored = *ctx_->work_items->get(w.id);
  EXPECT_EQ(stored.reasoning_effort, "high");
  EXPECT_EQ(stored.status, core::WorkItemStatus::Stopped);
}

TEST_F(SessionServiceTest, CollaborationModeIsStoredOnTheLiveRecord) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session();
  auto process = register_process(w.id);
  ASSERT_TRUE(service.set_collaboration_mode(w.id, "plan"));
  EXPECT_EQ(ctx_->process_manager->get(w.id)->collaboration_mode, "plan");
  EXPECT_EQ(ctx_->work_items->get(w.id)->collaboration_mode, "plan");
  EXPECT_FALSE(process->child().try_wait().value());
  (void)process->child().kill();

  core::WorkItemFull plain = item("task", scratch_.path().string());
  plain.kind = core::AutomatedKind{};
  ctx_->persist_work_item(plain);
  EXPECT_EQ(service.set_collaboration_mode(plain.id, "plan").error().display(),
            "Validation error for work_item_id: Only agent-backed sessions have collaboration mode");
}

TEST_F(SessionServiceTest, DisconnectCascadesToActiveDescendants) {
  const core::WorkItemFull parent = codex_session();
  core::WorkItemFull child = codex_session(core::WorkItemStatus::Running);
  std::get<core::InteractiveKind>(child.kind).agent.harness_state.metadata["parent_work_item_id"] =
      core::JsonValue(json(parent.id.to_string()));
  ctx_->persist_work_item(child);
  core::WorkItemFull facing = codex_session(core::WorkItemStatus::Running);
  std::get<core::InteractiveKind>(facing.kind).agent.harness_state.metadata["parent_work_item_id"] =
      core::JsonValue(json(parent.id.to_string()));
  std::get<core::InteractiveKind>(facing.kind).agent.harness_state.metadata["delegation_user_facing"] =
      core::JsonValue(json(true));
  ctx_->persist_work_item(facing);
  auto parent_process = register_process(parent.id);
  auto child_process = register_process(child.id);
  auto facing_process = register_process(facing.id);

  ASSERT_TRUE(disconnect_session(*ctx_, registries_, parent.id));
  EXPECT_EQ(exit_signal(*parent_process), SIGTERM);
  EXPECT_EQ(exit_signal(*child_process), SIGTERM);
  EXPECT_EQ(ctx_->work_items->get(child.id)->status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(ctx_->work_items->get(parent.id)->status, core::WorkItemStatus::Stopped);
  // A user-facing delegate is left running.
  EXPECT_TRUE(ctx_->process_manager->contains(facing.id));
  (void)facing_process->child().kill();

  // A second disconnect has nothing to stop and still succeeds.
  ASSERT_TRUE(disconnect_session(*ctx_, registries_, parent.id));
}

TEST_F(SessionServiceTest, DelegationTreeVisitsEachDescendantOnce) {
  engine::work_items::WorkItemCache cache;
  auto add = [&](std::optional<core::Uuid> parent) {
    core::WorkItemFull w = item("d", scratch_.path().string());
    if (parent)
      std::get<core::InteractiveKind>(w.kind).agent.harness_state.metadata["parent_work_item_id"] =
          core::JsonValue(json(parent->to_string()));
    cache.put(w);
    return w.id;
  };
  const core::Uuid root = add(std::nullopt);
  const core::Uuid a = add(root);
  const core::Uuid b = add(a);
  // A cycle back to the root is not followed.
  cache.update(root, [&](core::WorkItemFull& w) {
    std::get<core::InteractiveKind>(w.kind).agent.harness_state.metadata["parent_work_item_id"] =
        core::JsonValue(json(b.to_string()));
  });
  EXPECT_EQ(delegation_cascade_order(cache, root), (std::vector<core::Uuid>{b, a}));
}

TEST_F(SessionServiceTest, ReasoningEffortChangeCancelsPromptsOnlyOnceTheAgentHasEnded) {
  std::shared_ptr<adapters::ManagedProcess> process;
  std::vector<std::string> cancellations;
  bool agent_ended_first = false;
  SessionServiceHooks hooks{.mcp = registries_};
  hooks.cancel_pending = [&](const core::Uuid& id, std::string_view reason,
                             bool keep_plan) -> Result<void, std::string> {
    auto status = process->child().try_wait();
    agent_ended_first = status && status->has_value();
    cancellations.push_back(id.to_string() + " " + std::string(reason) + (keep_plan ? " keep" : ""));
    return {};
  };
  SessionService service(ctx_, hooks, timings_);
  const core::WorkItemFull w = codex_session();
  process = register_process(w.id);
  service.set_reasoning_effort(w.id, "low");

  // An agent that honours SIGTERM is not killed harder.
  EXPECT_EQ(exit_signal(*process), SIGTERM);
  EXPECT_TRUE(agent_ended_first);
  EXPECT_EQ(cancellations, std::vector<std::string>{w.id.to_string() + " reasoning_effort_changed"});
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
  const core::WorkItemFull stored = *ctx_->work_items->load(w.id);
  EXPECT_EQ(stored.reasoning_effort, "low");
  EXPECT_EQ(stored.status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(settings_events(),
            (std::vector<json>{{{"sessionId", w.id.to_string()}, {"reasoningEffort", "low"}}}));
}

TEST_F(SessionServiceTest, ReasoningEffortChangeClosesThePendingPromptsOfTheLog) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  core::WorkItemFull w = codex_session();
  const std::string log_path = (scratch_.path() / "session.jsonl").string();
  std::get<core::InteractiveKind>(w.kind).agent.session_path = log_path;
  ctx_->persist_work_item(w);
  {
    std::ofstream log(log_path);
    for (auto [id, kind] :
         {std::pair{"perm-1", core::PromptKind::Permission}, std::pair{"ask-1", core::PromptKind::Question}})
      log << core::write_json(core::SessionRow::make(
                 core::RowType::PromptPending,
                 core::PromptPendingContent{
                     id, kind, core::PromptSource::Adapter, core::JsonValue(json::object()), {}}))
          << "\n";
  }
  auto process = register_process(w.id, /*stubborn=*/true);
  service.set_reasoning_effort(w.id, "high");
  EXPECT_EQ(exit_signal(*process), SIGKILL);

  std::vector<json> resolved;
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) {
    const json row = json::parse(line);
    if (row["type"] == "prompt_resolved") resolved.push_back(row["content"]);
  }
  EXPECT_EQ(resolved, (std::vector<json>{{{"prompt_id", "perm-1"},
                                          {"prompt_kind", "permission"},
                                          {"status", "cancelled"},
                                          {"cancelled_reason", "reasoning_effort_changed"}},
                                         {{"prompt_id", "ask-1"},
                                          {"prompt_kind", "question"},
                                          {"status", "cancelled"},
                                          {"cancelled_reason", "reasoning_effort_changed"}}}));
}

TEST_F(SessionServiceTest, CollaborationModeChangeWaitsForTheWorkItemLock) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session(core::WorkItemStatus::Stopped);
  std::atomic<bool> held{false};
  // Another read-modify-write of the same work item, slow enough to overlap.
  std::thread writer([&] {
    core::LockGuard lock = ctx_->work_items->lock_item(w.id);
    held = true;
    core::WorkItemFull current = *ctx_->work_items->load(w.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    current.permission_mode = "full-access";
    ctx_->persist_work_item(current);
  });
  while (!held) std::this_thread::yield();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(service.set_collaboration_mode(w.id, "plan"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  writer.join();
  // Neither change is lost.
  const core::WorkItemFull stored = *ctx_->work_items->load(w.id);
  EXPECT_EQ(stored.collaboration_mode, "plan");
  EXPECT_EQ(stored.permission_mode, "full-access");
}

TEST_F(SessionServiceTest, InPlaceChangesOfAnAcpAgentCarryTheRequestIdItsAnswerWillName) {
  core::WorkItemFull w = codex_session();
  std::get<core::InteractiveKind>(w.kind).agent.agent_id = "gemini";
  ctx_->persist_work_item(w);
  auto process = register_process(w.id, false, "gemini");
  auto adapter = std::make_shared<CorrelatingAdapter>();
  ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { registry.processes.at(w.id).adapter = adapter; });
  engine::sessions::reader::ReaderServices services;
  services.work_item_id = w.id;
  auto reader = std::make_shared<engine::sessions::reader::StdoutReader>(services, nullptr);
  SessionServiceHooks hooks{.mcp = registries_};
  hooks.reader_of = [&](const core::Uuid&) { return reader; };
  SessionService service(ctx_, hooks, timings_);

  // The pending change is recorded, with the mode it replaces, before the agent is asked.
  std::optional<std::string> pending_at_request;
  adapter->on_request = [&](const std::string& request_id) {
    auto pending = reader->services().pending_mode_changes->get();
    if (auto it = pending.find(request_id); it != pending.end()) pending_at_request = it->second;
  };
  ASSERT_TRUE(service.set_permission_mode(w.id, "plan"));
  ASSERT_EQ(adapter->requests.size(), 1u);
  const std::string request_id = adapter->requests[0].substr(std::string("mode plan ").size());
  EXPECT_TRUE(core::Uuid::parse(request_id));
  EXPECT_EQ(pending_at_request, "default");
  // It waits for the agent's answer under that id.
  EXPECT_EQ(reader->services().pending_mode_changes->get(),
            (std::map<std::string, std::string>{{request_id, "default"}}));
  EXPECT_EQ(ctx_->process_manager->get(w.id)->permission_mode, "plan");

  // A refused request leaves no pending entry behind and changes nothing.
  adapter->fail = true;
  auto refused = service.set_permission_mode(w.id, "default");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "agent_error");
  EXPECT_EQ(refused.error().display(), "Failed to set permission mode: Protocol error: agent went away");
  EXPECT_EQ(reader->services().pending_mode_changes->get().size(), 1u);
  EXPECT_EQ(ctx_->work_items->load(w.id)->permission_mode, "plan");

  ASSERT_TRUE(service.set_model(w.id, std::string("gemini-pro")));
  ASSERT_EQ(adapter->requests.size(), 3u);
  EXPECT_TRUE(adapter->requests[2].starts_with("model gemini-pro "));
  EXPECT_TRUE(core::Uuid::parse(adapter->requests[2].substr(std::string("model gemini-pro ").size())));
  EXPECT_FALSE(process->child().try_wait().value());
  (void)process->child().kill();
}

TEST_F(SessionServiceTest, DisconnectAsksTheAgentToCloseAndWaitsBrieflyForItsAnswer) {
  using Close = CorrelatingAdapter::Close;
  const DisconnectTimings timings{std::chrono::milliseconds(100), std::chrono::milliseconds(100),
                                  std::chrono::milliseconds(600)};
  for (Close close : {Close::NothingWritten, Close::Answered, Close::Unanswered, Close::WriteFails}) {
    SCOPED_TRACE(static_cast<int>(close));
    core::WorkItemFull w = codex_session();
    std::get<core::InteractiveKind>(w.kind).agent.agent_id = "gemini";
    ctx_->persist_work_item(w);
    auto process = register_process(w.id, false, "gemini");
    auto adapter = std::make_shared<CorrelatingAdapter>();
    engine::sessions::reader::ReaderServices services;
    services.work_item_id = w.id;
    adapter->reader = std::make_shared<engine::sessions::reader::StdoutReader>(services, nullptr);
    adapter->close = close;
    ctx_->process_manager->with_registry(
        [&](ProcessRegistry& registry) { registry.processes.at(w.id).adapter = adapter; });
    DisconnectHooks hooks;
    hooks.reader_of = [reader = adapter->reader](const core::Uuid&) { return reader; };

    log::ScopedCapture capture;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(disconnect_session(*ctx_, registries_, w.id, timings, hooks));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(exit_signal(*process), SIGTERM);
    ASSERT_EQ(adapter->closes.size(), 1u);
    const std::string& correlation = adapter->closes[0];
    EXPECT_TRUE(core::Uuid::parse(correlation));
    // No waiter is left behind, whatever happened.
    EXPECT_TRUE(
        adapter->reader->services().close_waiters->with([](auto& waiters) { return waiters.empty(); }));

    const std::string id = w.id.to_string();
    const bool timed_out =
        capture.contains(log::Level::Warn, "session/close timeout for " + id +
                                               " (correlation_id=" + correlation + "); proceeding to kill");
    const bool write_failed =
        capture.contains(log::Level::Warn, "close_session write failed for " + id +
                                               ": Protocol error: pipe closed; proceeding to kill");
    EXPECT_EQ(timed_out, close == Close::Unanswered);
    EXPECT_EQ(write_failed, close == Close::WriteFails);
    if (close == Close::Unanswered) {
      EXPECT_GE(elapsed, timings.close_answer_wait);
    } else if (close == Close::Answered) {
      EXPECT_LT(elapsed, timings.close_answer_wait);
    }
  }
}

TEST_F(SessionServiceTest, StoppingTheAgentRemovesItsPidRecordOnly) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const std::filesystem::path dir = ctx_->agent_pids_dir;
  std::filesystem::create_directories(dir);
  // Another agent's record is left alone.
  std::ofstream(dir / "999999.json") << "{}";
  const std::vector<std::pair<std::string, std::function<void(const core::Uuid&)>>> operations = {
      {"model change", [&](const core::Uuid& id) { ASSERT_TRUE(service.set_model(id, std::string("m2"))); }},
      {"permission-mode restart",
       [&](const core::Uuid& id) { ASSERT_TRUE(service.set_permission_mode(id, "full-access")); }},
      {"reasoning-effort change", [&](const core::Uuid& id) { service.set_reasoning_effort(id, "low"); }},
      {"disconnect", [&](const core::Uuid& id) { ASSERT_TRUE(disconnect_session(*ctx_, registries_, id)); }},
  };
  for (const auto& [name, operation] : operations) {
    const core::WorkItemFull w = codex_session();
    auto process = register_process(w.id);
    write_agent_pid_record(dir, process->pid(), "codex", "codex");
    const auto record = dir / (std::to_string(process->pid()) + ".json");
    ASSERT_TRUE(std::filesystem::exists(record)) << name;
    operation(w.id);
    EXPECT_TRUE(exit_signal(*process)) << name;
    EXPECT_FALSE(std::filesystem::exists(record)) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "999999.json"));

  // Nothing to remove is no failure; an unreadable record is logged and kept.
  log::ScopedCapture capture;
  remove_agent_pid_record(dir, 424242);
  EXPECT_TRUE(capture.lines().empty());
  std::filesystem::create_directories(dir / "424243.json");
  remove_agent_pid_record(dir, 424243);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "agent-pid registry: failed to read " + (dir / "424243.json").string()));
  EXPECT_TRUE(std::filesystem::exists(dir / "424243.json"));
}

TEST_F(SessionServiceTest, ARestartKeepsTheStatusOfASessionWaitingOnItsOnlyPlan) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, core::PromptKind>> prompts;
    core::WorkItemStatus after;
    bool keep_plan;
  };
  const std::vector<Case> cases = {
      {"one plan, announced last",
       {{"perm-1", core::PromptKind::Permission}, {"plan-1", core::PromptKind::Plan}},
       core::WorkItemStatus::Waiting,
       true},
      {"a prompt after the plan",
       {{"plan-1", core::PromptKind::Plan}, {"perm-1", core::PromptKind::Permission}},
       core::WorkItemStatus::Stopped,
       false},
      {"two plans",
       {{"plan-1", core::PromptKind::Plan}, {"plan-2", core::PromptKind::Plan}},
       core::WorkItemStatus::Stopped,
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> cancellations;
    SessionServiceHooks hooks{.mcp = registries_};
    hooks.cancel_pending = [&](const core::Uuid&, std::string_view reason,
                               bool keep_plan) -> Result<void, std::string> {
      cancellations.push_back(std::string(reason) + (keep_plan ? " keep" : ""));
      return {};
    };
    SessionService service(ctx_, hooks, timings_);
    core::WorkItemFull w = codex_session(core::WorkItemStatus::Waiting);
    const std::string log_path = (scratch_.path() / (w.id.to_string() + ".jsonl")).string();
    std::get<core::InteractiveKind>(w.kind).agent.session_path = log_path;
    ctx_->persist_work_item(w);
    {
      std::ofstream log(log_path);
      for (const auto& [id, kind] : c.prompts)
        log << core::write_json(core::SessionRow::make(
                   core::RowType::PromptPending,
                   core::PromptPendingContent{
                       id, kind, core::PromptSource::Adapter, core::JsonValue(json::object()), {}}))
            << "\n";
    }
    auto process = register_process(w.id);
    ASSERT_TRUE(service.set_permission_mode(w.id, "full-access")) << c.name;
    EXPECT_EQ(exit_signal(*process), SIGTERM) << c.name;
    EXPECT_EQ(ctx_->work_items->load(w.id)->status, c.after) << c.name;
    EXPECT_EQ(cancellations,
              std::vector<std::string>{std::string("mode_changed") + (c.keep_plan ? " keep" : "")})
        << c.name;
  }
}

class SessionSettingsPublicationTest : public SessionServiceTest {
 protected:
  void SetUp() override {
    SessionServiceTest::SetUp();
    auto [raw_tx, raw_rx] = core::unbounded_channel<std::string>();
    auto [msg_tx, msg_rx] = core::unbounded_channel<cloud::CloudOutgoingMessage>();
    relay_->connection.attach_senders(std::move(raw_tx), std::move(msg_tx));
    frames_ = std::make_shared<core::Receiver<std::string>>(std::move(raw_rx));
    messages_ = std::make_shared<core::Receiver<cloud::CloudOutgoingMessage>>(std::move(msg_rx));
  }

  std::vector<nlohmann::ordered_json> frames() {
    std::vector<nlohmann::ordered_json> sent;
    while (auto frame = frames_->try_recv()) sent.push_back(nlohmann::ordered_json::parse(*frame));
    return sent;
  }

  static std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }

  std::shared_ptr<core::Receiver<std::string>> frames_;
  std::shared_ptr<core::Receiver<cloud::CloudOutgoingMessage>> messages_;
};

TEST_F(SessionSettingsPublicationTest, ALiveSessionIsPublishedWithItsStoredModeStatusAndServers) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session(core::WorkItemStatus::Waiting);
  auto process = register_process(w.id);
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    registry.processes.at(w.id).slots->mcp_status.set(
        std::vector<adapters::McpServerStatus>{{"tavrin_internal", "connected"}, {"files", "failed"}});
  });
  ASSERT_TRUE(service.set_collaboration_mode(w.id, "plan"));
  (void)process->child().kill();

  const auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(keys_of(sent[0]), (std::vector<std::string>{
                                  "type", "session_id", "agent_id", "models", "current_model",
                                  "permission_mode", "collaboration_mode", "reasoning_effort", "status",
                                  "mcp_servers", "supports_composer_context", "supports_steer_attachments"}));
  EXPECT_EQ(sent[0]["session_id"], w.id.to_string());
  EXPECT_EQ(sent[0]["agent_id"], "codex");
  EXPECT_EQ(sent[0]["current_model"], nullptr);
  // The live record's values win over the stored ones.
  EXPECT_EQ(sent[0]["reasoning_effort"], "medium");
  EXPECT_EQ(sent[0]["collaboration_mode"], "plan");
  EXPECT_EQ(sent[0]["status"], "waiting");
  EXPECT_EQ(sent[0]["mcp_servers"], json::parse(R"([{"name":"tavrin_internal","status":"connected"},
                                                     {"name":"files","status":"failed"}])"));
}

TEST_F(SessionSettingsPublicationTest, WhatIsUnknownIsLeftOutAndTheEffortIsAlwaysSent) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  // A valid id that names no work item: no status, no collaboration mode, no servers.
  const core::Uuid unknown = core::Uuid::new_v4();
  service.set_reasoning_effort(unknown, "");
  auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(keys_of(sent[0]),
            (std::vector<std::string>{"type", "session_id", "agent_id", "models", "current_model",
                                      "permission_mode", "reasoning_effort", "supports_composer_context",
                                      "supports_steer_attachments"}));
  EXPECT_EQ(sent[0]["agent_id"], "");
  EXPECT_EQ(sent[0]["permission_mode"], "default");
  EXPECT_EQ(sent[0]["reasoning_effort"], "");
  EXPECT_EQ(settings_events(),
            (std::vector<json>{{{"sessionId", unknown.to_string()}, {"reasoningEffort", ""}}}));

  // A stored session without a process: its status, but no servers.
  const core::WorkItemFull w = codex_session(core::WorkItemStatus::Stopped);
  ASSERT_TRUE(service.set_model(w.id, std::string("gpt-5")));
  sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["status"], "stopped");
  EXPECT_EQ(sent[0]["current_model"], "gpt-5");
  EXPECT_EQ(sent[0]["reasoning_effort"], "xhigh");
  EXPECT_FALSE(sent[0].contains("mcp_servers"));
  EXPECT_FALSE(sent[0].contains("collaboration_mode"));

  // A link that is down: the change still completes.
  relay_->connection.reset_state();
  ASSERT_TRUE(service.set_permission_mode(w.id, "auto-review"));
  EXPECT_EQ(ctx_->work_items->load(w.id)->permission_mode, "auto-review");
}

TEST_F(SessionSettingsPublicationTest, OnlySessionsTheHostSharesArePublished) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const core::WorkItemFull w = codex_session(core::WorkItemStatus::Stopped);
  ctx_->published_sessions = std::make_shared<cloud::PushableWorkItems>();
  ctx_->published_sessions->ids.insert(core::Uuid::new_v4().to_string());

  // Not shared: the change is made and announced to the window, but nothing reaches the relay.
  ASSERT_TRUE(service.set_permission_mode(w.id, "full-access"));
  EXPECT_EQ(ctx_->work_items->load(w.id)->permission_mode, "full-access");
  EXPECT_EQ(settings_events().back(),
            json({{"sessionId", w.id.to_string()}, {"permissionMode", "full-access"}}));
  service.set_reasoning_effort(w.id, "low");
  EXPECT_TRUE(frames().empty());

  // Shared: published again.
  {
    std::unique_lock lock(ctx_->published_sessions->mutex);
    ctx_->published_sessions->ids.insert(w.id.to_string());
  }
  ASSERT_TRUE(service.set_permission_mode(w.id, "default"));
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["session_id"], w.id.to_string());
  EXPECT_EQ(sent[0]["permission_mode"], "default");
  EXPECT_EQ(sent[0]["reasoning_effort"], "low");
}

TEST_F(SessionSettingsPublicationTest, TheSenderChecksTheSetItIsGiven) {
  const std::string id = core::Uuid::new_v4().to_string();
  cloud::PushableWorkItems shared;
  shared.ids.insert(id);
  cloud::PushableWorkItems others;
  others.ids.insert(core::Uuid::new_v4().to_string());
  struct Case {
    const char* name;
    const cloud::PushableWorkItems* published;
    bool sent;
  };
  for (const Case& c : {Case{"no set", nullptr, true}, Case{"in the set", &shared, true},
                        Case{"not in the set", &others, false}}) {
    cloud::SessionSettingsSnapshot snapshot;
    snapshot.session_id = id;
    snapshot.agent_id = "codex";
    snapshot.permission_mode = "default";
    cloud::send_session_settings_to_relay(c.published, *relay_, snapshot);
    EXPECT_EQ(frames().size(), c.sent ? 1u : 0u) << c.name;
  }
}

TEST_F(SessionSettingsPublicationTest, AnUnknownThinkingFlagIsLeftOutByTheServiceAndNullForAgents) {
  const core::WorkItemFull w = codex_session(core::WorkItemStatus::Stopped);
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  ASSERT_TRUE(service.set_model(w.id, std::string("gpt-5")));
  auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("thinking_enabled"));

  // An agent's own change through session control (no caller: the operator).
  auto ops = std::make_shared<SessionControlOps>(
      ctx_,
      SessionControlOps::Registries{registries_.capabilities, registries_.bootstraps, registries_.ready});
  ASSERT_TRUE(ops->set_session_model(w.id, std::string("gpt-5-mini"), std::nullopt));
  ASSERT_TRUE(ops->set_session_reasoning_effort(w.id, "low", std::nullopt));
  sent = frames();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& frame : sent) {
    ASSERT_TRUE(frame.contains("thinking_enabled"));
    EXPECT_EQ(frame["thinking_enabled"], nullptr);
  }
  EXPECT_EQ(keys_of(sent[0]),
            (std::vector<std::string>{"type", "session_id", "agent_id", "models", "current_model",
                                      "permission_mode", "thinking_enabled", "reasoning_effort", "status",
                                      "supports_composer_context", "supports_steer_attachments"}));
  EXPECT_EQ(sent[1]["current_model"], "gpt-5-mini");
  EXPECT_EQ(sent[1]["reasoning_effort"], "low");

  // A known flag is written by both forms.
  for (bool null_form : {false, true}) {
    cloud::SessionSettingsSnapshot snapshot{w.id.to_string(), "codex", std::nullopt,
                                            "default",        "high",  false};
    snapshot.thinking_null_when_unknown = null_form;
    EXPECT_EQ(nlohmann::ordered_json::parse(cloud::session_settings_message(snapshot))["thinking_enabled"],
              false);
  }
}

TEST_F(SessionSettingsPublicationTest, ADisconnectedLinkIsLoggedUnderTheSessionServiceTarget) {
  core::log::ScopedCapture capture;
  relay_->connection.reset_state();
  cloud::SessionSettingsSnapshot snapshot{
      core::Uuid::new_v4().to_string(), "codex", std::nullopt, "default", "high", std::nullopt};
  cloud::send_session_settings_to_relay(nullptr, *relay_, snapshot);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, core::log::Level::Warn);
  EXPECT_EQ(lines[0].target, "tavrin_engine::services::session_service");
  EXPECT_EQ(lines[0].message,
            "Failed to send session_settings to relay: No raw sender available (not connected)");
}

}  // namespace
}  // namespace tavrin::engine::sessions
