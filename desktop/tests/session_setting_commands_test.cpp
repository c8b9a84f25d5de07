#include "desktop/ipc/session_commands.hpp"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/codex/codex_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "core/time.hpp"
#include "desktop/tests/support/desktop_context.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/work_items/work_item_repository.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::desktop::ipc {
namespace {

class SessionSettingCommandsTest : public ::testing::Test {
 protected:
  core::WorkItemFull stored_session() {
    return env_.store_work_item(core::WorkItemStatus::Waiting,
                                core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}},
                                "medium");
  }

  // A shell standing in for the session's live agent, with `adapter`.
  std::shared_ptr<adapters::ManagedProcess> register_agent(const core::Uuid& id,
                                                           std::shared_ptr<adapters::AgentAdapter> adapter) {
    core::SpawnOptions options("/bin/sh", {"-c", "sleep 30"});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    auto child = core::spawn(options);
    EXPECT_TRUE(child);
    auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
    auto shared = std::make_shared<engine::sessions::ProcessState>();
    shared->process = process;
    env_.context->process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
      engine::sessions::ManagedProcess entry{process->pid(), registry.next_generation(id), shared, false};
      entry.agent_id = adapter->id();
      entry.permission_mode = "default";
      entry.reasoning_effort = "medium";
      entry.adapter = std::move(adapter);
      registry.insert(id, std::move(entry));
    });
    return process;
  }

  bool thinking_of(const core::Uuid& id) { return env_.context->process_manager->get(id)->thinking_enabled; }

  testing::DesktopContext env_;
  AppState& state() { return *env_.shell->app; }
};

TEST_F(SessionSettingCommandsTest, EveryCommandRefusesAnIdThatIsNoUuidBeforeDoingAnything) {
  const std::vector<std::pair<std::string, std::function<Result<nlohmann::json, CommandError>(std::string)>>>
      commands = {
          {"disconnect_session", [&](std::string id) { return disconnect_session_command(state(), id); }},
          {"set_model", [&](std::string id) { return set_model(state(), id, std::string("m")); }},
          {"set_collaboration_mode",
           [&](std::string id) { return set_collaboration_mode(state(), id, "plan"); }},
          {"set_permission_mode",
           [&](std::string id) { return set_permission_mode(state(), id, "default"); }},
          {"set_max_thinking_tokens",
           [&](std::string id) { return set_max_thinking_tokens(state(), id, 10); }},
          {"get_available_modes",
           [&](std::string id) -> Result<nlohmann::json, CommandError> {
             auto modes = get_available_modes(state(), id);
             if (!modes) return unexpected(modes.error());
             return nlohmann::json(nullptr);
           }},
      };
  for (const auto& [name, command] : commands) {
    for (const std::string bad :
         {"abc", "", "0b7e1b4e-7d0c-4b53-9d55", "{0b7e1b4e-7d0c-4b53-9d55-8c8a1f0e3a21"}) {
      auto answer = command(bad);
      ASSERT_FALSE(answer) << name << " " << bad;
      EXPECT_EQ(answer.error().to_json().dump(),
                R"({"field":"work_item_id","message":"Invalid UUID format","type":"validation_error"})")
          << name << " " << bad;
    }
  }
}

TEST_F(SessionSettingCommandsTest, DisconnectStopsTheSessionInAnyIdFormAndAnswersNull) {
  const core::WorkItemFull w = stored_session();
  auto agent = register_agent(w.id, std::make_shared<adapters::codex::CodexAdapter>());
  std::string upper = w.id.to_string();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto answer = disconnect_session_command(state(), upper);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, nullptr);
  EXPECT_FALSE(env_.context->process_manager->contains(w.id));
  EXPECT_TRUE(agent->child().wait_for(std::chrono::seconds(5)).value().has_value());
  EXPECT_EQ(env_.context->work_items->load(w.id)->status, core::WorkItemStatus::Stopped);

  // Without a live agent, and with the id's hyphens left out, it still succeeds.
  std::string bare = w.id.to_string();
  std::erase(bare, '-');
  ASSERT_TRUE(disconnect_session_command(state(), bare));
}

TEST_F(SessionSettingCommandsTest, DisconnectErrorsBecomeTheirCommandErrorKinds) {
  const core::Uuid unknown = core::Uuid::new_v4();
  auto missing = disconnect_session_command(state(), unknown.to_string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CommandError::not_found("work_item", unknown.to_string()));
  EXPECT_EQ(missing.error().to_json().dump(),
            R"({"id":")" + unknown.to_string() + R"(","resource":"work_item","type":"not_found"})");

  const core::WorkItemFull w = stored_session();
  auto claim = engine::sessions::claim_session_start(*env_.context, w.id);
  ASSERT_TRUE(claim);
  auto busy = disconnect_session_command(state(), w.id.to_string());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().to_json().dump(),
            R"({"attempted_action":"run_lifecycle","current_state":"starting",)"
            R"("message":"Session is already starting","type":"invalid_state"})");
  EXPECT_EQ(env_.context->work_items->load(w.id)->status, core::WorkItemStatus::Waiting);
}

TEST_F(SessionSettingCommandsTest, SettingCommandsStoreTheirValueAndPassServiceErrorsOn) {
  const core::WorkItemFull w = stored_session();
  const std::string id = w.id.to_string();
  ASSERT_TRUE(set_model(state(), id, std::string("gpt-5")));
  EXPECT_EQ(env_.context->work_items->load(w.id)->current_model, "gpt-5");
  // No model clears it.
  ASSERT_TRUE(set_model(state(), id, std::nullopt));
  EXPECT_EQ(env_.context->work_items->load(w.id)->current_model, std::nullopt);

  ASSERT_TRUE(set_collaboration_mode(state(), id, "plan"));
  EXPECT_EQ(env_.context->work_items->load(w.id)->collaboration_mode, "plan");
  auto bad_collaboration = set_collaboration_mode(state(), id, "sideways");
  ASSERT_FALSE(bad_collaboration);
  EXPECT_EQ(bad_collaboration.error().kind, CommandError::Kind::ValidationError);
  EXPECT_EQ(bad_collaboration.error().field, "collaboration_mode");

  ASSERT_TRUE(set_permission_mode(state(), id, "full-access"));
  EXPECT_EQ(env_.context->work_items->load(w.id)->permission_mode, "full-access");
  auto bad_mode = set_permission_mode(state(), id, "yolo");
  ASSERT_FALSE(bad_mode);
  EXPECT_EQ(bad_mode.error(),
            CommandError::validation("mode",
                                     "Invalid permission mode 'yolo' for harness 'codex'. "
                                     "Valid: [\"default\", \"auto-review\", \"full-access\"]"));
  EXPECT_EQ(env_.context->work_items->load(w.id)->permission_mode, "full-access");

  auto unknown = set_collaboration_mode(state(), core::Uuid::new_v4().to_string(), "plan");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, CommandError::Kind::NotFound);
}

TEST_F(SessionSettingCommandsTest, ThinkingBudgetNeedsALiveAgentAndRecordsWhetherThinkingIsOn) {
  const core::WorkItemFull w = stored_session();
  const std::string id = w.id.to_string();
  auto none = set_max_thinking_tokens(state(), id, 4096);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CommandError::invalid_state("no_process", "set_max_thinking_tokens",
                                                      "No active process for this session"));

  auto agent = register_agent(w.id, std::make_shared<adapters::codex::CodexAdapter>());
  // A budget of 0 is still a budget: thinking is on.
  ASSERT_TRUE(set_max_thinking_tokens(state(), id, 0));
  EXPECT_TRUE(thinking_of(w.id));
  ASSERT_TRUE(set_max_thinking_tokens(state(), id, std::nullopt));
  EXPECT_FALSE(thinking_of(w.id));
  // The budget is not stored on the session.
  EXPECT_EQ(env_.context->work_items->load(w.id)->status, core::WorkItemStatus::Waiting);
  (void)agent->child().kill();
}

TEST_F(SessionSettingCommandsTest, AnAgentRefusingTheBudgetIsAnAgentErrorAndChangesNothing) {
  const core::WorkItemFull w = stored_session();
  // This adapter was never started, so it has no process to send the budget to.
  auto agent = register_agent(w.id, std::make_shared<adapters::claude::ClaudeAdapter>(""));
  auto refused = set_max_thinking_tokens(state(), w.id.to_string(), 2048);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CommandError::Kind::AgentError);
  EXPECT_EQ(refused.error().agent_id, "claude-code");
  EXPECT_EQ(refused.error().code_text, "control_request_failed");
  EXPECT_TRUE(refused.error().message.starts_with("Failed to set max thinking tokens: "))
      << refused.error().message;
  EXPECT_FALSE(thinking_of(w.id));
  (void)agent->child().kill();
}

TEST_F(SessionSettingCommandsTest, AvailableModesComeFromTheLiveAgent) {
  const core::WorkItemFull w = stored_session();
  EXPECT_EQ(get_available_modes(state(), w.id.to_string())->dump(), "[]");

  auto agent = register_agent(w.id, std::make_shared<adapters::codex::CodexAdapter>());
  // Nothing reported yet: the permission modes, each its own name.
  EXPECT_EQ(get_available_modes(state(), w.id.to_string())->dump(),
            R"([{"id":"default","name":"default","description":null},)"
            R"({"id":"auto-review","name":"auto-review","description":null},)"
            R"({"id":"full-access","name":"full-access","description":null}])");

  env_.context->process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
    registry.processes.at(w.id).slots->mode_state.set(
        adapters::ModeState{"plan", {{"plan", "Plan", std::string("read only")}}, std::nullopt});
  });
  EXPECT_EQ(get_available_modes(state(), w.id.to_string())->dump(),
            R"([{"id":"plan","name":"Plan","description":"read only"}])");
  (void)agent->child().kill();
}

TEST_F(SessionSettingCommandsTest, SlashCommandsOfASessionOrADirectory) {
  auto bad = discover_slash_commands(state(), "nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, CommandError::Kind::ValidationError);
  EXPECT_EQ(bad.error().field, "work_item_id");
  EXPECT_TRUE(bad.error().message.starts_with("Invalid UUID: ")) << bad.error().message;

  const std::string unknown = core::Uuid::new_v4().to_string();
  auto missing = discover_slash_commands(state(), unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().resource, "work_item");
  EXPECT_TRUE(missing.error().id->starts_with(unknown + ": ")) << *missing.error().id;

  for (const std::string blank : {"", "   ", "\t\n"}) {
    auto refused = discover_slash_commands_for_dir(blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CommandError::validation("working_dir", "working_dir cannot be empty"));
  }

  tavrin::testing::TempDir project{"tavrin-project"};
  project.write(".claude/commands/deploy.md", "---\ndescription: Ship it\n---\n");
  core::WorkItemFull w = stored_session();
  w.working_directory = project.path().string();
  env_.context->persist_work_item(w);
  for (const auto& listed : {*discover_slash_commands(state(), w.id.to_string()),
                             *discover_slash_commands_for_dir(project.path().string())}) {
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed[0].dump(), R"({"name":"compact","description":"Compact conversation to save context"})");
    EXPECT_EQ(listed[5].dump(), R"({"name":"deploy","description":"Ship it"})");
  }
}

}  // namespace
}  // namespace tavrin::desktop::ipc
