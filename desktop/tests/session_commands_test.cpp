#include "desktop/ipc/session_commands.hpp"

#include <signal.h>

#include <cctype>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "core/atomic_file.hpp"
#include "core/oneshot.hpp"
#include "core/time.hpp"
#include "desktop/tests/support/desktop_context.hpp"
#include "engine/host/telemetry_service.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/sessions/lifecycle_session_ops.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/session_service_error.hpp"
#include "engine/testing/session_ops_doubles.hpp"
#include "engine/work_items/work_item_repository.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::desktop::ipc {
namespace {

using nlohmann::json;

using NoHostOps = engine::testing::LifecycleOpsWithoutDiscovery;

class RecordingTelemetry final : public engine::host::TelemetryService {
 public:
  void capture_event(std::string_view name, const json& properties) override {
    events.push_back({std::string(name), properties});
  }
  std::vector<std::pair<std::string, json>> events;
};

class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state().session_ops =
        std::make_shared<NoHostOps>(env_.context, engine::sessions::launch::LifecycleServices{},
                                    engine::sessions::SessionServiceHooks{}, nullptr, nullptr);
    state().telemetry = telemetry_;
  }
  core::WorkItemFull session_in(core::WorkItemStatus status) {
    core::WorkItemFull w = stored_session();
    w.status = status;
    env_.context->persist_work_item(w);
    return w;
  }
  std::shared_ptr<RecordingTelemetry> telemetry_ = std::make_shared<RecordingTelemetry>();

  core::WorkItemFull stored_session() {
    return env_.store_work_item(core::WorkItemStatus::Waiting,
                                core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}},
                                "medium");
  }

  testing::DesktopContext env_;
  AppState& state() { return *env_.shell->app; }
};

TEST_F(SessionCommandsTest, SetReasoningEffortRefusesAnIdThatIsNoUuid) {
  for (const std::string bad : {"abc", "", "0b7e1b4e-7d0c-4b53-9d55"}) {
    auto answer = set_reasoning_effort(state(), bad, "high");
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error(), CommandError::validation("work_item_id", "Invalid UUID format")) << bad;
  }
}

TEST_F(SessionCommandsTest, SetReasoningEffortStoresTheEffortAndAnswersNull) {
  const core::WorkItemFull w = stored_session();
  auto answer = set_reasoning_effort(state(), w.id.to_string(), "xhigh");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, nullptr);
  const core::WorkItemFull stored = *env_.context->work_items->load(w.id);
  EXPECT_EQ(stored.reasoning_effort, "xhigh");
  // Without a live agent nothing was stopped.
  EXPECT_EQ(stored.status, core::WorkItemStatus::Waiting);

  // A session that does not exist is no error.
  auto unknown = set_reasoning_effort(state(), core::Uuid::new_v4().to_string(), "low");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, nullptr);
}

TEST_F(SessionCommandsTest, ArgumentAndTextChecksComeBeforeTheEngine) {
  const std::string id = session_in(core::WorkItemStatus::Ready).id.to_string();
  const json one_attachment = json::array({{{"path", "/tmp/a.txt"}, {"name", "a.txt"}}});
  struct Case {
    std::string command;
    json args;
    CommandError error;
  };
  const Case cases[] = {
      {"send_message",
       {{"workItemId", "abc"}, {"text", ""}},
       CommandError::validation("work_item_id", "Invalid UUID format")},
      {"send_message",
       {{"workItemId", id}, {"text", " \n "}, {"context", json::array({{{"kind", "skill"}}})}},
       CommandError::validation("text", "Message text cannot be empty")},
      {"send_message",
       {{"text", "x"}},
       CommandError::internal(
           "invalid args `workItemId` for command `send_message`: missing required key workItemId")},
      {"send_message",
       {{"workItemId", id}, {"text", "x"}, {"attachments", json::array({{{"path", "/p"}}})}},
       CommandError::internal("invalid args `attachments` for command `send_message`: missing field `name`")},
      {"start_session",
       {{"workItemId", id}, {"prompt", "  "}},
       CommandError::validation("prompt", "Initial prompt cannot be empty")},
      {"steer_session",
       {{"workItemId", id}, {"text", "\t"}},
       CommandError::validation("text", "Steer text cannot be empty")},
      {"steer_session",
       {{"workItemId", id}, {"text", " "}, {"attachments", one_attachment}},
       CommandError::agent_error("unknown", "steer_not_active",
                                 "Session is not active; steering requires a running or waiting session")},
      {"interrupt_session",
       {{"workItemId", id}},
       CommandError::invalid_state("Ready", "interrupt_session",
                                   "Can only interrupt a Running or Waiting session")},
      {"interrupt_session",
       {{"workItemId", "nope"}},
       CommandError::validation("work_item_id", "Invalid UUID format")},
      {"respond_permission",
       {{"workItemId", id}, {"permissionId", "p1"}, {"action", "Approve"}},
       CommandError::validation("action",
                                "Invalid action: Approve. Expected approve, deny, or always_allow")},
      {"respond_permission",
       {{"workItemId", id}, {"permissionId", "p1"}, {"action", "deny"}},
       CommandError::not_found("permission_request", "p1")},
  };
  for (const auto& c : cases) {
    Result<json, CommandError> answer = unexpected(CommandError::internal("unknown command"));
    if (c.command == "send_message") answer = send_message(state(), c.args);
    if (c.command == "start_session") answer = start_session(state(), c.args);
    if (c.command == "steer_session") answer = steer_session(state(), c.args);
    if (c.command == "interrupt_session") answer = interrupt_session(state(), c.args);
    if (c.command == "respond_permission") answer = respond_permission(state(), c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args << ": " << answer.error().to_json();
  }
  EXPECT_TRUE(telemetry_->events.empty()) << "a refused command records no usage event";
}

TEST_F(SessionCommandsTest, ABusySessionIsInvalidStateAndAStopRecordsItsEvent) {
  const auto w = session_in(core::WorkItemStatus::Running);
  auto busy = send_message(state(), {{"workItemId", w.id.to_string()}, {"text", "hi"}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().to_json(),
            json({{"type", "invalid_state"},
                  {"current_state", "Running"},
                  {"attempted_action", "send_message"},
                  {"message",
                   "This session is already starting or processing a turn. Wait for it to finish "
                   "before sending another message."}}));

  // The id text is recorded as the front end sent it.
  std::string upper = w.id.to_string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto stopped = stop_session(state(), {{"workItemId", upper}});
  ASSERT_TRUE(stopped) << stopped.error().to_json();
  ASSERT_EQ(telemetry_->events.size(), 1u);
  EXPECT_EQ(telemetry_->events[0].first, "session_stopped");
  EXPECT_EQ(telemetry_->events[0].second, json({{"session_id", upper}}));
  EXPECT_EQ(env_.context->work_items->load(w.id)->status, core::WorkItemStatus::Stopped);
}

TEST_F(SessionCommandsTest, APermissionAnswerReachesOnlyTheNamedSessionsPrompt) {
  tavrin::testing::TempDir logs{"tavrin-permission"};
  auto session_with_log = [&](const std::string& name) {
    core::WorkItemFull w = stored_session();
    std::get<core::InteractiveKind>(w.kind).agent.session_path = (logs / (name + ".jsonl")).string();
    env_.context->persist_work_item(w);
    return w;
  };
  const auto asking = session_with_log("asking");
  const auto other = session_with_log("other");
  state().permissions = std::make_shared<engine::prompts::PermissionState>(
      env_.context, std::make_shared<engine::prompts::PendingPromptCounter>());
  engine::prompts::McpPermissionRequest request;
  request.request_id = "p1";
  request.session_id = asking.id.to_string();
  request.tool_name = "Bash";
  request.description = "ls";
  auto receiver = state().permissions->register_pending_permission(asking.id, request);
  ASSERT_TRUE(receiver) << receiver.error();

  const json answer = {{"permissionId", "p1"}, {"action", "deny"}, {"resolvedByName", "Ada"}};
  json misdirected = answer;
  misdirected["workItemId"] = other.id.to_string();
  auto wrong = respond_permission(state(), misdirected);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), CommandError::not_found("permission_request", "p1"));

  json right = answer;
  right["workItemId"] = asking.id.to_string();
  auto answered = respond_permission(state(), right);
  ASSERT_TRUE(answered) << answered.error().to_json();
  EXPECT_EQ(*answered, nullptr);
  auto decision = receiver->recv_for(std::chrono::seconds(1));
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, engine::prompts::PermissionAction::Deny);
  // Who answered is recorded with the resolution.
  auto log = core::read_file(*asking.session_path());
  ASSERT_TRUE(log);
  const auto resolved = log->find(R"("type":"prompt_resolved")");
  ASSERT_NE(resolved, std::string::npos);
  EXPECT_NE(log->find(R"("resolved_by_name":"Ada")", resolved), std::string::npos);
  EXPECT_EQ(log->find("resolved_by_id", resolved), std::string::npos);
}

TEST_F(SessionCommandsTest, StoppingASessionWithdrawsItsHeldPermissionRequests) {
  tavrin::testing::TempDir logs{"tavrin-permission-stop"};
  core::WorkItemFull w = stored_session();
  std::get<core::InteractiveKind>(w.kind).agent.session_path = (logs / "stopping.jsonl").string();
  env_.context->persist_work_item(w);
  state().permissions = std::make_shared<engine::prompts::PermissionState>(
      env_.context, std::make_shared<engine::prompts::PendingPromptCounter>());
  engine::prompts::McpPermissionRequest request{"p1", w.id.to_string(), "Bash", "ls", std::nullopt};
  auto receiver = state().permissions->register_pending_permission(w.id, request);
  ASSERT_TRUE(receiver) << receiver.error();

  auto stopped = stop_session(state(), {{"workItemId", w.id.to_string()}});
  ASSERT_TRUE(stopped) << stopped.error().to_json();
  // The waiting request sees its channel closed: the loopback route answers 410.
  EXPECT_FALSE(receiver->recv_for(std::chrono::seconds(1)));
  EXPECT_TRUE(state().permissions->pending_snapshot(w.id).empty());
  auto log = core::read_file(*w.session_path());
  ASSERT_TRUE(log);
  const auto resolved = log->find(R"("type":"prompt_resolved")");
  ASSERT_NE(resolved, std::string::npos) << *log;
  EXPECT_NE(log->find(R"("status":"cancelled")", resolved), std::string::npos) << *log;
  // Cancelled once, not again by the sweep of the log.
  EXPECT_EQ(log->find(R"("type":"prompt_resolved")", resolved + 1), std::string::npos) << *log;
}

TEST(CommandErrors, SessionErrorsKeepTheirKindsFields) {
  using engine::sessions::SessionServiceError;
  struct Case {
    SessionServiceError error;
    json object;
  };
  const Case cases[] = {
      {SessionServiceError::not_found("work_item", "w1"),
       {{"type", "not_found"}, {"resource", "work_item"}, {"id", "w1"}}},
      {SessionServiceError::validation("work_item_id", "Invalid UUID format"),
       {{"type", "validation_error"}, {"field", "work_item_id"}, {"message", "Invalid UUID format"}}},
      {SessionServiceError::agent("codex", "send_failed", "Failed to send message: x"),
       {{"type", "agent_error"},
        {"agent_id", "codex"},
        {"code", "send_failed"},
        {"message", "Failed to send message: x"}}},
      {SessionServiceError::internal("boom"), {{"type", "internal"}, {"message", "boom"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandError::from_session_error(c.error).to_json(), c.object);
}

TEST(SenderMetadata, SignedInOrTheMachinesName) {
  AppState state;
  state.profile->set(SignedInProfile{"u-1", std::nullopt, "ada@example.com"});
  auto signed_in = build_sender_metadata(state);
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->at("sender_id").get(), "u-1");
  EXPECT_EQ(signed_in->at("sender_name").get(), "ada@example.com");
  EXPECT_EQ(signed_in->at("sender_type").get(), "user");
  state.profile->set(std::nullopt);
  auto signed_out = build_sender_metadata(state);
  ASSERT_TRUE(signed_out);
  EXPECT_FALSE(signed_out->contains("sender_id"));
  EXPECT_TRUE(signed_out->contains("sender_name"));
}

}  // namespace
}  // namespace tavrin::desktop::ipc

namespace tavrin::desktop::ipc {
namespace {

// The scheduling state letter of a process ('T' while it is stopped).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class ResumeCommandsTest : public SessionCommandsTest {
 protected:
  void TearDown() override {
    for (auto& process : agents_) {
      (void)process->child().signal_group(SIGCONT);
      engine::sessions::terminate_process_gracefully(*process, std::chrono::milliseconds(200));
    }
  }

  // A real agent stand-in in its own group, with a child of its own, stopped
  // the way a pause stops it: SIGSTOP to the whole group.
  std::shared_ptr<adapters::ManagedProcess> paused_agent(const core::Uuid& id, bool completed_flag) {
    core::SpawnOptions options("/bin/sh", {"-c", "sleep 30 & echo ready; wait"});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    options.new_process_group = true;
    auto child = core::spawn(options);
    EXPECT_TRUE(child);
    auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
    agents_.push_back(process);
    // Stopped only once the shell has started its child and waits: a shell
    // stopped while starting a child stays in the kernel's vfork wait ('D').
    EXPECT_EQ(process->read_line(std::chrono::seconds(10)).value_or(std::nullopt),
              std::optional<std::string>("ready"));
    EXPECT_EQ(::kill(-process->pid(), SIGSTOP), 0);
    EXPECT_TRUE(tavrin::testing::eventually([&] { return process_state(process->pid()) == 'T'; }));
    auto state = std::make_shared<engine::sessions::ProcessState>();
    state->process = process;
    env_.context->process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
      engine::sessions::ManagedProcess entry{process->pid(), registry.next_generation(id), state, false};
      entry.agent_id = "codex";
      entry.slots->turn_completed_while_paused.store(completed_flag);
      registry.insert(id, std::move(entry));
    });
    return process;
  }

  core::WorkItemFull paused_session(bool marker) {
    core::WorkItemFull w = stored_session();
    w.status = core::WorkItemStatus::Paused;
    if (marker)
      w.agent()->harness_state.metadata.insert_or_assign("tavrin_turn_completed_while_paused",
                                                         core::JsonValue(json(true)));
    env_.context->persist_work_item(w);
    return w;
  }

  std::vector<std::shared_ptr<adapters::ManagedProcess>> agents_;
};

TEST_F(ResumeCommandsTest, APausedAgentContinuesRunningOrReadyAsItsTurnEnded) {
  struct Case {
    std::string name;
    bool completed_flag;
    bool marker;
    core::WorkItemStatus expected;
  };
  const Case cases[] = {
      {"mid-turn", false, false, core::WorkItemStatus::Running},
      {"the turn ended while paused (flag)", true, false, core::WorkItemStatus::Ready},
      {"the turn ended while paused (stored marker)", false, true, core::WorkItemStatus::Ready},
  };
  for (const Case& c : cases) {
    const core::WorkItemFull w = paused_session(c.marker);
    auto process = paused_agent(w.id, c.completed_flag);
    const auto before = env_.context->work_items->load(w.id)->last_active_at;

    auto answer = resume_paused_session(state(), {{"workItemId", w.id.to_string()}});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().to_json();
    EXPECT_EQ(*answer, nullptr) << c.name;
    EXPECT_TRUE(tavrin::testing::eventually([&] { return process_state(process->pid()) != 'T'; })) << c.name;
    const core::WorkItemFull stored = *env_.context->work_items->load(w.id);
    EXPECT_EQ(stored.status, c.expected) << c.name;
    EXPECT_FALSE(stored.agent()->harness_state.metadata.contains("tavrin_turn_completed_while_paused"))
        << c.name;
    EXPECT_GE(stored.last_active_at, before) << c.name;
    EXPECT_FALSE(env_.context->process_manager->get(w.id)->slots->turn_completed_while_paused.load())
        << c.name;
    EXPECT_TRUE(env_.context->process_manager->contains(w.id)) << c.name << ": the same process goes on";
  }
}

TEST_F(ResumeCommandsTest, RefusalsLeaveTheSessionAsItWas) {
  const core::WorkItemFull running = session_in(core::WorkItemStatus::Running);
  const core::WorkItemFull orphan = paused_session(false);
  struct Case {
    std::string command;
    json args;
    CommandError error;
  };
  const Case cases[] = {
      {"resume_paused_session",
       {{"workItemId", running.id.to_string()}},
       CommandError::invalid_state("Running", "resume_paused_session", "Can only resume a Paused session")},
      {"resume_paused_session",
       {{"workItemId", orphan.id.to_string()}},
       CommandError::invalid_state("no_process", "resume_paused_session",
                                   "No active process for this session")},
      {"resume_paused_session",
       {{"workItemId", "not-a-uuid"}},
       CommandError::validation("work_item_id", "Invalid UUID format")},
      {"resume_session",
       {{"workItemId", "not-a-uuid"}, {"prompt", "go on"}},
       CommandError::validation("work_item_id", "Invalid UUID format")},
      {"resume_session",
       {{"workItemId", running.id.to_string()}, {"prompt", 5}},
       CommandError::internal(
           "invalid args `prompt` for command `resume_session`: invalid type: expected a string")},
  };
  for (const auto& c : cases) {
    Result<json, CommandError> answer = unexpected(CommandError::internal("unknown command"));
    if (c.command == "resume_paused_session") answer = resume_paused_session(state(), c.args);
    if (c.command == "resume_session") answer = resume_session(state(), c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args << ": " << answer.error().to_json();
  }
  EXPECT_EQ(env_.context->work_items->load(orphan.id)->status, core::WorkItemStatus::Paused);
  EXPECT_EQ(env_.context->work_items->load(running.id)->status, core::WorkItemStatus::Running);
  EXPECT_TRUE(telemetry_->events.empty()) << "a refused command records no usage event";
}

}  // namespace
}  // namespace tavrin::desktop::ipc
