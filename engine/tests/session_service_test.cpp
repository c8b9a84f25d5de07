// Setting changes that stop the agent (Codex's kill-and-respawn), the
// disconnect's cascade and its signals, against real child processes
// registered as live agents.

#include "engine/services/session_service.hpp"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "engine/mcp_capability.hpp"
#include "engine/mcp_ready.hpp"
#include "engine/services/process_manager.hpp"
#include "engine/services/session_claim.hpp"
#include "engine/services/session_disconnect.hpp"
#include "engine/tests/support/context_fixture.hpp"

namespace tavrin::engine::services {
namespace {

using nlohmann::json;

class SessionServiceTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    build();
    window_ = ctx_->subscribe_cloud_state();
  }

  WorkItemFull codex_session(WorkItemStatus status = WorkItemStatus::Running) {
    WorkItemFull w = item("codex", scratch_.path().string(), status);
    std::get<InteractiveKind>(w.kind).agent.agent_id = "codex";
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

  engine::testing::TempDir scratch_{"tavrin-operations"};
  McpRegistries registries_{std::make_shared<McpCapabilityRegistry>(),
                            std::make_shared<McpBootstrapRegistry>(), std::make_shared<McpReadyRegistry>()};
  SessionServiceTimings timings_{std::chrono::milliseconds(200), std::chrono::milliseconds(500),
                                 std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  core::BroadcastReceiver<cloud::CloudStateEvent> window_;
};

TEST_F(SessionServiceTest, IdleCodexModelChangeStopsTheAgent) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const WorkItemFull w = codex_session();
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
  const WorkItemFull w = codex_session();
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
  const WorkItemFull w = codex_session();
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
  const WorkItemFull stored = *ctx_->work_items->get(w.id);
  EXPECT_EQ(stored.permission_mode, "full-access");
  EXPECT_EQ(stored.status, WorkItemStatus::Stopped);
  EXPECT_EQ(settings_events().back(),
            json({{"sessionId", w.id.to_string()}, {"permissionMode", "full-access"}}));
}

TEST_F(SessionServiceTest, ReasoningEffortChangeUsesTheDisconnectSequence) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const WorkItemFull w = codex_session();
  auto process = register_process(w.id, /*stubborn=*/true);
  const auto started = std::chrono::steady_clock::now();
  service.set_reasoning_effort(w.id, "high");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(exit_signal(*process), SIGKILL);
  const WorkItemFull stored = *ctx_->work_items->get(w.id);
  EXPECT_EQ(stored.reasoning_effort, "high");
  EXPECT_EQ(stored.status, WorkItemStatus::Stopped);
}

TEST_F(SessionServiceTest, CollaborationModeIsStoredOnTheLiveRecord) {
  SessionService service(ctx_, {.mcp = registries_}, timings_);
  const WorkItemFull w = codex_session();
  auto process = register_process(w.id);
  ASSERT_TRUE(service.set_collaboration_mode(w.id, "plan"));
  EXPECT_EQ(ctx_->process_manager->get(w.id)->collaboration_mode, "plan");
  EXPECT_EQ(ctx_->work_items->get(w.id)->collaboration_mode, "plan");
  EXPECT_FALSE(process->child().try_wait().value());
  (void)process->child().kill();

  WorkItemFull plain = item("task", scratch_.path().string());
  plain.kind = AutomatedKind{};
  ctx_->persist_work_item(plain);
  EXPECT_EQ(service.set_collaboration_mode(plain.id, "plan").error().display(),
            "Validation error for work_item_id: Only agent-backed sessions have collaboration mode");
}

TEST_F(SessionServiceTest, DisconnectCascadesToActiveDescendants) {
  const WorkItemFull parent = codex_session();
  WorkItemFull child = codex_session(WorkItemStatus::Running);
  std::get<InteractiveKind>(child.kind).agent.harness_state.metadata["parent_work_item_id"] =
      core::JsonValue(json(parent.id.to_string()));
  ctx_->persist_work_item(child);
  WorkItemFull facing = codex_session(WorkItemStatus::Running);
  std::get<InteractiveKind>(facing.kind).agent.harness_state.metadata["parent_work_item_id"] =
      core::JsonValue(json(parent.id.to_string()));
  std::get<InteractiveKind>(facing.kind).agent.harness_state.metadata["delegation_user_facing"] =
      core::JsonValue(json(true));
  ctx_->persist_work_item(facing);
  auto parent_process = register_process(parent.id);
  auto child_process = register_process(child.id);
  auto facing_process = register_process(facing.id);

  ASSERT_TRUE(disconnect_session(*ctx_, registries_, parent.id));
  EXPECT_EQ(exit_signal(*parent_process), SIGTERM);
  EXPECT_EQ(exit_signal(*child_process), SIGTERM);
  EXPECT_EQ(ctx_->work_items->get(child.id)->status, WorkItemStatus::Stopped);
  EXPECT_EQ(ctx_->work_items->get(parent.id)->status, WorkItemStatus::Stopped);
  // A user-facing delegate is left running.
  EXPECT_TRUE(ctx_->process_manager->contains(facing.id));
  (void)facing_process->child().kill();

  // A second disconnect has nothing to stop and still succeeds.
  ASSERT_TRUE(disconnect_session(*ctx_, registries_, parent.id));
}

TEST_F(SessionServiceTest, DelegationTreeVisitsEachDescendantOnce) {
  WorkItemCache cache;
  auto add = [&](std::optional<core::Uuid> parent) {
    WorkItemFull w = item("d", scratch_.path().string());
    if (parent)
      std::get<InteractiveKind>(w.kind).agent.harness_state.metadata["parent_work_item_id"] =
          core::JsonValue(json(parent->to_string()));
    cache.items.emplace(w.id, w);
    return w.id;
  };
  const core::Uuid root = add(std::nullopt);
  const core::Uuid a = add(root);
  const core::Uuid b = add(a);
  // A cycle back to the root is not followed.
  std::get<InteractiveKind>(cache.items.at(root).kind).agent.harness_state.metadata["parent_work_item_id"] =
      core::JsonValue(json(b.to_string()));
  EXPECT_EQ(build_delegation_tree(cache, root), (std::vector<core::Uuid>{a, b}));
}

}  // namespace
}  // namespace tavrin::engine::services
