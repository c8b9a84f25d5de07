#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/agents_file.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/testing/fake_relay.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

using namespace std::chrono_literals;
using engine::prompts::PermissionAction;

class PermissionRouteTest : public McpServerTest {
 protected:
  std::string permission_body(const Session& session, std::string_view request_id = "req-1",
                              std::string_view tool = "Bash") const {
    return nlohmann::json{{"request_id", request_id},
                          {"session_id", session.item.id.to_string()},
                          {"tool_name", tool},
                          {"description", "run ls"},
                          {"details", {{"command", "ls"}}}}
        .dump();
  }

  Session logged_session() {
    auto session = make_session();
    const auto log = root_dir_.path() / "logs" / (session.item.id.to_string() + ".jsonl");
    std::filesystem::create_directories(log.parent_path());
    session.item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", log.string(), {}}};
    ctx_->persist_work_item(session.item);
    return session;
  }

  std::future<HttpResponse> post_async(std::string raw) {
    return std::async(std::launch::async, [this, raw = std::move(raw)] { return request(raw); });
  }

  /// Waits until `count` prompts of the session are pending.
  void wait_for_pending(const core::Uuid& id, std::size_t count = 1) {
    for (int i = 0; i < 500; ++i) {
      if (server_->permissions->pending_snapshot(id).size() >= count) return;
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "the prompt was never registered";
  }

  core::WorkItemStatus stored_status(const core::Uuid& id) const { return ctx_->work_items->get(id)->status; }

  void wait_for_status(const core::Uuid& id, core::WorkItemStatus status) {
    for (int i = 0; i < 500 && stored_status(id) != status; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stored_status(id), status);
  }
};

TEST_F(PermissionRouteTest, HeldRequestIsAnsweredAndTheSessionWaitsMeanwhile) {
  auto session = logged_session();
  auto reply = post_async(post_with_token("/permission", permission_body(session), session.token));
  wait_for_pending(session.item.id);
  wait_for_status(session.item.id, core::WorkItemStatus::Waiting);

  ASSERT_TRUE(server_->permissions->resolve(session.item.id, "req-1", PermissionAction::Approve));
  auto response = reply.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"action":"approve"})");
  wait_for_status(session.item.id, core::WorkItemStatus::Running);

  auto log = core::read_file(*session.item.session_path());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(R"("type":"prompt_pending")"), std::string::npos);
  EXPECT_NE(log->find(R"("prompt_id":"req-1")"), std::string::npos);
  EXPECT_NE(log->find(R"("status":"approved")"), std::string::npos);
}

// The expected relay frame, written out by hand so the key order is checked.
std::string snapshot_frame(const core::Uuid& id, std::uint64_t sequence,
                           const std::vector<std::string>& pending) {
  std::string ids;
  for (const auto& p : pending) ids += (ids.empty() ? "\"" : ",\"") + p + "\"";
  return R"({"type":"pending_actions_snapshot","session_id":")" + id.to_string() + R"(","sequence":)" +
         std::to_string(sequence) + R"(,"context_generation":0,"prompt_ids":[)" + ids +
         R"(],"permission_ids":[)" + ids + R"(],"question_ids":[],"plan_ids":[]})";
}

TEST_F(PermissionRouteTest, APromptsWholeLifeReachesTheLogTheStatusAndTheRelay) {
  FakeRelay relay;
  ctx_->relay_connection = relay.connection();
  auto session = logged_session();
  const core::Uuid id = session.item.id;
  auto first = post_async(post_with_token("/permission", permission_body(session, "r1"), session.token));
  wait_for_pending(id);
  auto second = post_async(post_with_token("/permission", permission_body(session, "r2"), session.token));
  wait_for_pending(id, 2);
  wait_for_status(id, core::WorkItemStatus::Waiting);

  engine::prompts::ResolveOptions by_user;
  by_user.resolved_by = {"user-7", "Ada"};
  ASSERT_TRUE(server_->permissions->resolve(id, "r1", PermissionAction::Approve, by_user));
  EXPECT_EQ(first.get().body, R"({"action":"approve"})");
  // The other prompt still waits, and so does the session.
  EXPECT_EQ(stored_status(id), core::WorkItemStatus::Waiting);
  const std::uint64_t sequence = ctx_->sequence_manager->current_sequence(id.to_string());
  EXPECT_EQ(relay.frames(), std::vector<std::string>{snapshot_frame(id, sequence, {"r2"})});

  // With the relay gone the answer still counts; the snapshot is dropped.
  relay.connection()->connection.reset_state();
  ASSERT_TRUE(server_->permissions->resolve(id, "r2", PermissionAction::Deny));
  EXPECT_EQ(second.get().body, R"({"action":"deny"})");
  wait_for_status(id, core::WorkItemStatus::Running);
  EXPECT_TRUE(relay.frames().empty());

  auto log = core::read_file(*session.item.session_path());
  ASSERT_TRUE(log);
  std::vector<nlohmann::json> resolved;
  std::istringstream lines(*log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(R"("type":"prompt_resolved")") != std::string::npos)
      resolved.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_NE(resolved[0].dump().find(R"("resolved_by_id":"user-7")"), std::string::npos);
  EXPECT_NE(resolved[0].dump().find(R"("resolved_by_name":"Ada")"), std::string::npos);
  EXPECT_NE(resolved[0].dump().find(R"("status":"approved")"), std::string::npos);
  EXPECT_EQ(resolved[1].dump().find("resolved_by_id"), std::string::npos);
  EXPECT_NE(resolved[1].dump().find(R"("status":"denied")"), std::string::npos);
  EXPECT_EQ(server_->permissions->resolve(id, "r1", PermissionAction::Approve).error().display(),
            "permission not found: No pending Codex approval with permission_id: r1");
}

TEST_F(PermissionRouteTest, WhoAnswersDecidesWhatTheRequesterReceives) {
  using Kind = engine::prompts::PromptResponseError::Kind;
  struct Case {
    std::string tool;
    PermissionAction action;
    bool by_agent;
    std::optional<Kind> refused;
    std::string reply;
  };
  const Case cases[] = {
      {"mcp__tavrin__tv_read_terminal", PermissionAction::AlwaysAllow, false, {}, "always_allow"},
      {"mcp__tavrin__tv_read_terminal", PermissionAction::AlwaysAllow, true, {}, "approve"},
      {"tv_remember", PermissionAction::AlwaysAllow, false, {}, "approve"},
      {"mcp__tavrin__tv_remember", PermissionAction::AlwaysAllow, false, {}, "approve"},
      {"Bash", PermissionAction::AlwaysAllow, false, {}, "always_allow"},
      {"Bash", PermissionAction::Deny, true, {}, "deny"},
      {"mcp__tavrin__tv_submit_feedback", PermissionAction::Approve, true, Kind::Rejected, "approve"},
  };
  auto session = logged_session();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + (c.by_agent ? " by an agent" : " by the user"));
    const std::string request_id = "w" + std::to_string(n++);
    auto reply = post_async(
        post_with_token("/permission", permission_body(session, request_id, c.tool), session.token));
    wait_for_pending(session.item.id);
    engine::prompts::ResolveOptions options;
    options.answered_by_agent = c.by_agent;
    auto resolved = server_->permissions->resolve(session.item.id, request_id, c.action, options);
    if (c.refused) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().kind, *c.refused);
      EXPECT_EQ(resolved.error().code(), "forbidden");
      EXPECT_EQ(resolved.error().status, 403);
      EXPECT_EQ(resolved.error().message, engine::prompts::kFeedbackUserOnlyMessage);
      // Still pending: the user answers it.
      ASSERT_TRUE(server_->permissions->resolve(session.item.id, request_id, c.action));
    } else {
      ASSERT_TRUE(resolved) << resolved.error().display();
    }
    EXPECT_EQ(reply.get().body, R"({"action":")" + c.reply + R"("})");
  }
}

// Records what the loopback server asked of the host's user interface.
class RecordingNotifier : public mcp_http_server::McpUiNotifier {
 public:
  void tray_attention_state_changed() override { ++attention; }
  void notification(std::string title, std::string body, std::string identifier) override {
    std::lock_guard lock(mutex);
    notes.push_back({std::move(title), std::move(body), std::move(identifier)});
  }
  std::vector<std::vector<std::string>> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(notes, {});
  }
  std::atomic<int> attention{0};
  std::mutex mutex;
  std::vector<std::vector<std::string>> notes;
};

TEST_F(PermissionRouteTest, AWaitingPromptAsksForAttentionAndNotifiesAsTheSettingsSay) {
  auto notifier = std::make_shared<RecordingNotifier>();
  mcp_http_server::ServerHost host;
  host.ui_notifier = notifier;
  start(std::move(host));
  struct Case {
    std::string name;
    std::string tool;
    bool on_permission_request;
    bool paused;
    std::vector<std::vector<std::string>> notes;
  };
  auto session = logged_session();
  const std::string name = session.item.name;
  const Case cases[] = {
      {"ordinary tool", "Bash", true, false, {{"Permission Required", name + ": Bash", "n0"}}},
      {"feedback report",
       "mcp__tavrin__tv_submit_feedback",
       true,
       false,
       {{"Permission Required", name + ": Send a report to the Tavrin team", "n1"}}},
      {"switched off", "Bash", false, false, {}},
      {"paused", "Bash", true, true, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::AppConfig settings = ctx_->settings();
    settings.notifications.on_permission_request = c.on_permission_request;
    settings.notifications.paused_until =
        c.paused ? std::optional(core::now() + std::chrono::hours(1)) : std::nullopt;
    ctx_->update_settings(settings);
    const int attention_before = notifier->attention;
    const std::string request_id = "n" + std::to_string(n++);
    auto reply = post_async(
        post_with_token("/permission", permission_body(session, request_id, c.tool), session.token));
    wait_for_pending(session.item.id);
    ASSERT_TRUE(server_->permissions->resolve(session.item.id, request_id, PermissionAction::Approve));
    EXPECT_EQ(reply.get().status, 200);
    // Once when it started waiting, once when it was settled.
    for (int i = 0; i < 200 && notifier->attention < attention_before + 2; ++i)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(notifier->attention, attention_before + 2);
    // The route announced the prompt before it started waiting.
    EXPECT_EQ(notifier->taken(), c.notes);
  }
}

TEST_F(PermissionRouteTest, HeldRequestIsDeniedOrCancelled) {
  auto session = logged_session();
  auto denied = post_async(post_with_token("/permission", permission_body(session, "a"), session.token));
  wait_for_pending(session.item.id);
  ASSERT_TRUE(server_->permissions->resolve(session.item.id, "a", PermissionAction::Deny));
  EXPECT_EQ(denied.get().body, R"({"action":"deny"})");

  auto cancelled = post_async(post_with_token("/permission", permission_body(session, "b"), session.token));
  wait_for_pending(session.item.id);
  EXPECT_EQ(server_->permissions->cancel_work_item(session.item.id, "session_stopped"), 1u);
  auto response = cancelled.get();
  EXPECT_EQ(response.status, 410);
  EXPECT_EQ(response.body, R"({"error":"Permission request was cancelled","code":"permission_cancelled"})");
}

TEST_F(PermissionRouteTest, AnotherSessionCannotSettleThePrompt) {
  auto session = logged_session();
  auto other = make_session();
  auto reply = post_async(post_with_token("/permission", permission_body(session), session.token));
  wait_for_pending(session.item.id);
  EXPECT_FALSE(server_->permissions->resolve(other.item.id, "req-1", PermissionAction::Approve));
  ASSERT_TRUE(server_->permissions->resolve(session.item.id, "req-1", PermissionAction::AlwaysAllow));
  EXPECT_EQ(reply.get().body, R"({"action":"always_allow"})");
}

TEST_F(PermissionRouteTest, TwoHeldRequestsKeepTheSessionWaitingUntilBothAreSettled) {
  auto session = logged_session();
  auto first = post_async(post_with_token("/permission", permission_body(session, "1"), session.token));
  auto second = post_async(post_with_token("/permission", permission_body(session, "2"), session.token));
  wait_for_pending(session.item.id, 2);
  ASSERT_TRUE(server_->permissions->resolve(session.item.id, "1", PermissionAction::Approve));
  first.get();
  for (int i = 0; i < 100 && server_->pending_prompts->count(session.item.id) != 1; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(stored_status(session.item.id), core::WorkItemStatus::Waiting);
  ASSERT_TRUE(server_->permissions->resolve(session.item.id, "2", PermissionAction::Approve));
  second.get();
  wait_for_status(session.item.id, core::WorkItemStatus::Running);
}

TEST_F(PermissionRouteTest, CallerMustPresentTheCapabilityOfTheNamedSession) {
  auto session = logged_session();
  auto other = make_session();
  auto missing = post("/permission", permission_body(session));
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(missing.body, R"({"error":"missing or invalid MCP capability token","code":"unauthorized"})");
  auto foreign = post("/permission", permission_body(session), other.token);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.json()["error"], "caller identity does not match the MCP capability token");
  EXPECT_EQ(post("/permission", permission_body(session), ctx_->first_token()).status, 401);
  EXPECT_TRUE(server_->permissions->pending_snapshot(std::nullopt).empty());
  EXPECT_FALSE(std::filesystem::exists(paths_.audit / "global.jsonl"));
}

TEST_F(PermissionRouteTest, SessionChecksAndBodyErrors) {
  auto session = logged_session();
  auto bad_id =
      post("/permission", R"({"request_id":"r","session_id":"nope","tool_name":"Bash","description":"d"})",
           session.token);
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_EQ(bad_id.json()["code"], "invalid_session_id");
  auto audit = core::read_file(paths_.audit / "global.jsonl");
  ASSERT_TRUE(audit);
  EXPECT_NE(
      audit->find(R"("event":"permission_invalid_session","details":{"work_item_id":"nope","request_id":"",)"
                  R"("tool_name":"Bash","action":"rejected","error":"session_id is not a valid UUID"})"),
      std::string::npos)
      << *audit;

  auto missing =
      post("/permission", R"({"request_id":"r","session_id":"x","tool_name":"Bash"})", session.token);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json()["error"], "missing field `description` at line 1 column 54");

  auto null_details = nlohmann::json::parse(permission_body(session));
  null_details["details"] = nullptr;
  auto accepted = post_async(post_with_token("/permission", null_details.dump(), session.token));
  wait_for_pending(session.item.id);
  server_->permissions->cancel_work_item(session.item.id, "test");
  EXPECT_EQ(accepted.get().status, 410);

  session.item.status = core::WorkItemStatus::Completed;
  ctx_->persist_work_item(session.item);
  auto inactive = post("/permission", permission_body(session), session.token);
  EXPECT_EQ(inactive.status, 400);
  EXPECT_EQ(inactive.json()["error"], "Work item is in Completed state, not active");
}

TEST_F(PermissionRouteTest, OutsideValuesReachTheLogAndTheAuditCutAndEscaped) {
  auto session = logged_session();
  ASSERT_TRUE(log::init({.filter = "info"}));
  core::log::ScopedCapture capture;
  const std::string tool = "Bash\nINFO [mcp-http] forged line " + std::string(1u << 20, 't');
  const std::string body = nlohmann::json{
      {"request_id", "r\r1"},
      {"session_id", "nope\nforged"},
      {"tool_name", tool},
      {"description", "d"}}.dump();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(post("/permission", body, session.token).json()["code"], "invalid_session_id");
  }
  // Without a credential the megabyte is never read, so nothing is logged or audited for it.
  EXPECT_EQ(post("/permission", body).status, 401);

  auto audit = core::read_file(paths_.audit / "global.jsonl");
  ASSERT_TRUE(audit);
  EXPECT_LT(audit->size(), 4u * 1024);
  std::size_t records = 0;
  for (auto at = audit->find('\n'); at != std::string::npos; at = audit->find('\n', at + 1)) ++records;
  EXPECT_EQ(records, 4u);
  auto first = nlohmann::json::parse(audit->substr(0, audit->find('\n')));
  EXPECT_EQ(first["details"]["work_item_id"], "nope\\nforged");
  const std::string logged_tool = first["details"]["tool_name"];
  EXPECT_TRUE(logged_tool.starts_with("Bash\\nINFO [mcp-http] forged line ttt")) << logged_tool;
  EXPECT_TRUE(logged_tool.ends_with("[truncated: " + std::to_string(tool.size()) + " bytes total]"));

  std::size_t request_lines = 0;
  for (const auto& line : capture.lines()) {
    EXPECT_LT(line.message.size(), 1200u);
    EXPECT_EQ(line.message.find('\n'), std::string::npos) << line.message.substr(0, 200);
    if (line.message.starts_with("[mcp-http] permission request: id=r\\r1, tool=Bash\\nINFO"))
      ++request_lines;
  }
  EXPECT_EQ(request_lines, 4u);
  (void)log::init({.filter = "warn"});
}

TEST_F(PermissionRouteTest, AgentRulesDecideWithoutAPrompt) {
  adapters::AgentsFile agents;
  adapters::AgentConfig claude;
  claude.id = "claude-code";
  claude.tool_permissions.bash = adapters::PermissionDefault::AlwaysDeny;
  claude.tool_permissions.read = adapters::PermissionDefault::AlwaysAllow;
  agents.agents.push_back(claude);
  ASSERT_TRUE(core::atomic_write(paths_.agents_file, core::write_yaml(agents)));

  auto session = logged_session();
  EXPECT_EQ(post("/permission", permission_body(session, "1", "Bash"), session.token).body,
            R"({"action":"deny"})");
  EXPECT_EQ(post("/permission", permission_body(session, "2", "tv_bash"), session.token).body,
            R"({"action":"deny"})");
  EXPECT_EQ(post("/permission", permission_body(session, "3", "Read"), session.token).body,
            R"({"action":"approve"})");
  EXPECT_TRUE(server_->permissions->pending_snapshot(session.item.id).empty());
  EXPECT_EQ(stored_status(session.item.id), core::WorkItemStatus::Running);
}

TEST_F(PermissionRouteTest, AlwaysAllowLastsForOneAgentProcess) {
  auto session = logged_session();
  ctx_->process_manager->track(session.item.id);
  const std::string tool = "mcp__tavrin__tv_read_file";
  auto first = post_async(post_with_token("/permission", permission_body(session, "1", tool), session.token));
  wait_for_pending(session.item.id);
  ASSERT_TRUE(server_->permissions->resolve(session.item.id, "1", PermissionAction::AlwaysAllow));
  first.get();

  EXPECT_EQ(post("/permission", permission_body(session, "2", tool), session.token).body,
            R"({"action":"approve"})");

  ctx_->process_manager->untrack(session.item.id);
  ctx_->process_manager->track(session.item.id);
  auto held = post_async(post_with_token("/permission", permission_body(session, "3", tool), session.token));
  wait_for_pending(session.item.id);
  server_->permissions->cancel_work_item(session.item.id, "test");
  EXPECT_EQ(held.get().status, 410);
}

TEST_F(PermissionRouteTest, QuestionsNeedTheCapabilityAndAreKeptPerSession) {
  auto session = logged_session();
  auto other = make_session();
  const std::string body = nlohmann::json{
      {"request_id", "q1"},
      {"session_id", session.item.id.to_string()},
      {"text",
       "Which branch?"}}.dump();
  EXPECT_EQ(post("/question", body).status, 401);
  EXPECT_EQ(post("/question", body, other.token).status, 403);

  auto asked = post_async(post_with_token("/question", body, session.token));
  for (int i = 0; i < 500 && server_->questions->ids_for_work_item(session.item.id).empty(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(server_->questions->answer(other.item.id, "q1", "wrong session"));
  ASSERT_TRUE(server_->questions->answer(session.item.id, "q1", "main"));
  EXPECT_EQ(asked.get().body, R"({"answer":"main"})");

  const std::string empty_batch = nlohmann::json{
      {"request_id", "b"},
      {"session_id", session.item.id.to_string()},
      {"questions",
       nlohmann::json::array()}}.dump();
  auto refused = post("/batch_question", empty_batch, session.token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], "questions array must not be empty");
}

}  // namespace
}  // namespace tavrin::engine::testing
