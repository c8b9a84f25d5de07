// The /assistant/sessions/ family and the orchestration family over a real
// loopback server: route selection, body errors, caller binding, the list,
// status, events, stop and create routes, the inbox selection rules and the
// routes whose operations answer "not available".

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "engine/mcp_http_server/assistant_lists.hpp"
#include "engine/projects/project.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/testing/mcp_server_fixture.hpp"
#include "engine/testing/session_ops_doubles.hpp"

namespace tavrin::engine::testing {
namespace {

// Session operations that record starts and answer as told.
class RecordingSessionOps : public engine::testing::QuietSessionOps {
 public:
  Result<void, std::string> start_session(AppContext& ctx, const core::Uuid& id, std::string prompt,
                                          engine::sessions::MessageInputs inputs,
                                          std::optional<std::string> model,
                                          std::optional<std::string>) override {
    started.push_back({id, prompt, model, inputs.permission_mode});
    on_disk_at_start = ctx.work_items->get(id).has_value();
    if (failure) return unexpected(*failure);
    return {};
  }
  Result<void, std::string> send_message(AppContext&, const core::Uuid& id, std::string text,
                                         engine::sessions::MessageInputs inputs) override {
    sent.push_back({id, std::move(text), std::move(inputs.sender_metadata)});
    if (send_failure) return unexpected(*send_failure);
    return {};
  }

  struct Start {
    core::Uuid id;
    std::string prompt;
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
  };
  std::vector<Start> started;
  bool on_disk_at_start = false;
  std::optional<std::string> failure;
  struct Sent {
    core::Uuid id;
    std::string text;
    std::optional<core::JsonMap> sender;
  };
  std::vector<Sent> sent;
  std::optional<std::string> send_failure;
};

class SessionRoutesTest : public McpServerTest {
 protected:
  std::string op() const { return server_->operator_token(); }

  HttpResponse as_operator(std::string_view route, const nlohmann::json& body) const {
    return post(fmt::format("/assistant/sessions/{}", route), body.dump(), op());
  }

  // A cached item only: fast, for list tests that need many.
  core::WorkItemFull cache_item(std::string name, core::WorkItemStatus status) {
    auto w = item(std::move(name), "/w", status);
    EXPECT_TRUE(ctx_->set_work_item(w));
    return w;
  }

  void expect_error(const HttpResponse& reply, int status, std::string_view code, std::string_view message) {
    EXPECT_EQ(reply.status, status) << reply.raw;
    EXPECT_EQ(reply.json()["code"], code) << reply.raw;
    EXPECT_EQ(reply.json()["error"], message) << reply.raw;
  }
};

TEST_F(SessionRoutesTest, SubRouterMatchesTheStartOfTheRequestLine) {
  struct Case {
    std::string path;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"/assistant/sessions/", 404, "not_found"},
      {"/assistant/sessions/nope", 404, "not_found"},
      {"/assistant/sessions/lis", 404, "not_found"},
      // What follows a route name is not examined: these are `stop` with an empty body.
      {"/assistant/sessions/stopped", 400, "invalid_request"},
      {"/assistant/sessions/stop?x=1", 400, "invalid_request"},
  };
  // The operator may call only the exact route paths; a session capability reaches the sub-router.
  auto session = make_session();
  for (const auto& c : cases) {
    auto reply = post(c.path, "", session.token);
    EXPECT_EQ(reply.status, c.status) << c.path << reply.raw;
    EXPECT_EQ(reply.json()["code"], c.code) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(reply.json()["error"], "unknown sessions sub-route");
    }
  }
}

TEST_F(SessionRoutesTest, CallerBindingOfTheSessionRoutes) {
  auto regular = make_session();
  auto assistant = make_session(core::WorkItemStatus::Running, "asst-1");
  const auto target = regular.item.id.to_string();
  auto body = [&](const std::optional<nlohmann::json>& caller) {
    nlohmann::json b = {{"session_id", target}};
    if (caller) b["caller"] = *caller;
    return b.dump();
  };
  const nlohmann::json own = {{"session_id", target}};
  const nlohmann::json as_assistant = {{"session_id", assistant.item.id.to_string()}};
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<nlohmann::json> caller;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"capability with its caller", regular.token, own, 200, ""},
      {"capability without caller", regular.token, std::nullopt, 403, "caller_required"},
      {"no credential, no caller", std::nullopt, std::nullopt, 403, "caller_required"},
      {"no credential with a caller", std::nullopt, own, 403, "forbidden"},
      {"assistant capability without assistant_id", assistant.token, as_assistant, 403, "forbidden"},
      {"operator without caller", op(), std::nullopt, 200, ""},
      // The gate refuses an operator body that names a caller.
      {"operator with a caller", op(), own, 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    auto reply = post("/assistant/sessions/status", body(c.caller), c.token);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw;
    if (!c.code.empty()) {
      EXPECT_EQ(reply.json()["code"], c.code) << c.name;
    }
  }
  auto mismatch = post("/assistant/sessions/status", body(as_assistant), assistant.token);
  EXPECT_EQ(mismatch.json()["error"], "caller identity does not match the MCP capability token");
  auto anonymous = post("/assistant/sessions/status", body(own));
  EXPECT_EQ(anonymous.json()["error"], "missing or invalid MCP capability token");
}

TEST_F(SessionRoutesTest, ListFiltersCountsAndOrders) {
  cache_item("b-running", core::WorkItemStatus::Running);
  cache_item("a-ready", core::WorkItemStatus::Ready);
  cache_item("c-stopped", core::WorkItemStatus::Stopped);
  cache_item("d-paused", core::WorkItemStatus::Paused);
  struct Case {
    nlohmann::json body;
    std::vector<std::string> names;
    std::size_t total;
  };
  const Case cases[] = {
      {nlohmann::json::object(), {"a-ready", "b-running", "d-paused"}, 3},
      {{{"status", "all"}}, {"a-ready", "b-running", "c-stopped", "d-paused"}, 4},
      {{{"status", "paused"}}, {"d-paused"}, 1},
      {{{"status", "Paused"}}, {}, 0},
      {{{"status", "all"}, {"limit", 0}}, {"a-ready"}, 4},
      {{{"status", "all"}, {"limit", 2}}, {"a-ready", "b-running"}, 4},
  };
  for (const auto& c : cases) {
    auto reply = as_operator("list", c.body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    auto data = reply.json()["data"];
    EXPECT_EQ(data["total"], c.total) << c.body;
    std::vector<std::string> names;
    for (const auto& row : data["sessions"]) names.push_back(row["name"]);
    EXPECT_EQ(names, c.names) << c.body;
  }
  // A body that cannot be read as the filter is the empty filter.
  auto unreadable = as_operator("list", {{"status", "all"}, {"limit", -5}});
  EXPECT_EQ(unreadable.json()["data"]["total"], 3);
}

TEST_F(SessionRoutesTest, ListRowsCarryTheKeysTheCommandLineReads) {
  auto w = item("row", "", core::WorkItemStatus::Completed);
  w.completed_at = core::SystemTime{} + std::chrono::seconds(1'700'000'000);
  w.subagent_of = core::Uuid::new_v4();
  ASSERT_TRUE(ctx_->set_work_item(w));
  auto reply = as_operator("list", {{"status", "all"}, {"limit", 4294967295ULL}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  auto row = reply.json()["data"]["sessions"][0];
  EXPECT_EQ(row["session_id"], w.id.to_string());
  EXPECT_EQ(row["status"], "completed");
  EXPECT_EQ(row["kind"], "interactive");
  EXPECT_EQ(row["agent_id"], "claude-code");
  EXPECT_EQ(row["workflow_name"], nullptr);
  EXPECT_EQ(row["working_directory"], nullptr) << "an empty path is null";
  EXPECT_EQ(row["started_at"], nullptr);
  EXPECT_EQ(row["completed_at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(row["has_process"], false);
  EXPECT_EQ(row["archived"], false);
  EXPECT_EQ(row["subagent_of"], w.subagent_of->to_string());
  EXPECT_TRUE(reply.body.find(R"({"data":{"sessions":[{"agent_id":)") == 0)
      << "keys in byte order: " << reply.body;
}

TEST_F(SessionRoutesTest, ListCapsSessionCallersButNotTheOperator) {
  auto caller = make_session();
  for (int i = 0; i < 520; ++i) cache_item(fmt::format("s{:04}", i), core::WorkItemStatus::Ready);
  auto body = nlohmann::json{{"status", "all"}, {"limit", 100000}};
  auto operator_reply = as_operator("list", body);
  EXPECT_EQ(operator_reply.json()["data"]["sessions"].size(), 521u);
  EXPECT_EQ(operator_reply.json()["data"]["total"], 521);

  body["caller"] = {{"session_id", caller.item.id.to_string()}};
  auto capability = post("/assistant/sessions/list", body.dump(), caller.token);
  ASSERT_EQ(capability.status, 200) << capability.raw;
  EXPECT_EQ(capability.json()["data"]["sessions"].size(), 500u);
  EXPECT_EQ(capability.json()["data"]["total"], 521);
}

TEST_F(SessionRoutesTest, ListScopesAnAssistantCaller) {
  auto assistant = make_session(core::WorkItemStatus::Running, "asst-1");
  auto other = cache_item("unrelated", core::WorkItemStatus::Running);
  auto sibling = item("sibling", "/w", core::WorkItemStatus::Running);
  sibling.kind =
      core::AssistantKind{core::AgentBinding{"claude-code", std::nullopt, {}}, "asst-1", "Helper", "manual"};
  ASSERT_TRUE(ctx_->set_work_item(sibling));
  auto facing = item("facing", "/w", core::WorkItemStatus::Running);
  auto& meta = std::get<core::InteractiveKind>(facing.kind).agent.harness_state.metadata;
  meta["delegation_user_facing"] = core::JsonValue(nlohmann::json(true));
  meta["root_work_item_id"] = core::JsonValue(nlohmann::json(assistant.item.id.to_string()));
  ASSERT_TRUE(ctx_->set_work_item(facing));

  nlohmann::json body = {
      {"status", "all"},
      {"caller", {{"session_id", assistant.item.id.to_string()}, {"assistant_id", "asst-1"}}}};
  auto reply = post("/assistant/sessions/list", body.dump(), assistant.token);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  std::set<std::string> ids;
  const auto rows = reply.json()["data"]["sessions"];
  for (const auto& row : rows) ids.insert(row["session_id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{assistant.item.id.to_string(), sibling.id.to_string(),
                                        facing.id.to_string()}));
  EXPECT_FALSE(ids.contains(other.id.to_string()));

  // The same session calling without its assistant id is refused.
  auto regular = make_session();
  body["caller"] = {{"session_id", regular.item.id.to_string()}, {"assistant_id", "asst-1"}};
  auto wrong = post("/assistant/sessions/list", body.dump(), regular.token);
  EXPECT_EQ(wrong.status, 403) << wrong.raw;
}

TEST_F(SessionRoutesTest, StatusViewAndItsErrors) {
  auto w = item("status view", "/repo", core::WorkItemStatus::Waiting);
  w.permission_mode = "plan";
  ctx_->persist_work_item(w);
  auto reply = as_operator("status", {{"session_id", w.id.to_string()}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  auto data = reply.json()["data"];
  EXPECT_EQ(data["status"], "waiting");
  EXPECT_EQ(data["has_process"], false);
  EXPECT_EQ(data["process"], nullptr);
  EXPECT_EQ(data["agent_id"], "claude-code");
  EXPECT_EQ(data["permission_mode"], "plan");
  EXPECT_EQ(data["project_id"], project_.to_string());
  EXPECT_EQ(data.size(), 17u);

  const auto unknown = core::Uuid::new_v4().to_string();
  expect_error(as_operator("status", {{"session_id", unknown}}), 404, "not_found",
               "not found: work item: " + unknown);
  auto bad = as_operator("status", {{"session_id", "nope"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["code"], "invalid_request");
  // Another host is reached through the relay, which is not connected here.
  auto remote = as_operator("status", {{"session_id", unknown}, {"host_id", "other-host"}});
  EXPECT_EQ(remote.status, 503) << remote.raw;
  EXPECT_EQ(remote.json()["details"]["remote"], true);
  auto malformed = as_operator("status", {{"session_id", unknown}, {"host_id", "has space"}});
  expect_error(malformed, 400, "invalid_request", "host_id is invalid");
}

class SessionEventsTest : public SessionRoutesTest {
 protected:
  // A session whose log holds `count` rows {"n": i}, and an optional tail.
  core::WorkItemFull session_with_log(int count, const std::string& tail = {}) {
    auto w = item("events", "/w", core::WorkItemStatus::Ready);
    const auto log = root_dir_.path() / "logs" / (w.id.to_string() + ".jsonl");
    std::filesystem::create_directories(log.parent_path());
    std::ofstream out(log, std::ios::binary);
    for (int i = 0; i < count; ++i) out << nlohmann::json{{"n", i}}.dump() << "\n";
    out << tail;
    std::get<core::InteractiveKind>(w.kind).agent.session_path = log.string();
    ctx_->persist_work_item(w);
    return w;
  }

  std::vector<int> numbers(const nlohmann::json& page) {
    std::vector<int> out;
    for (const auto& event : page["events"]) out.push_back(event["n"]);
    return out;
  }
};

TEST_F(SessionEventsTest, PageSizesAndPaging) {
  auto w = session_with_log(600);
  const auto id = w.id.to_string();
  struct Case {
    nlohmann::json extra;
    std::size_t rows;
    int last;
  };
  const Case cases[] = {
      {nlohmann::json::object(), 50, 599},
      {{{"limit", 0}}, 1, 599},
      {{{"limit", 1000}}, 500, 599},
      {{{"limit", 3}, {"before_offset", 999999999}}, 3, 599},
  };
  for (const auto& c : cases) {
    nlohmann::json body = {{"work_item_id", id}};
    body.update(c.extra);
    auto reply = as_operator("events", body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    auto page = reply.json()["data"];
    EXPECT_EQ(page["events"].size(), c.rows) << c.extra;
    EXPECT_EQ(numbers(page).back(), c.last);
    EXPECT_TRUE(page.contains("next_before_offset"));
  }
  // Following next_before_offset gives the rows just before, with no gap.
  auto first = as_operator("events", {{"work_item_id", id}, {"limit", 10}}).json()["data"];
  auto second =
      as_operator("events",
                  {{"work_item_id", id}, {"limit", 10}, {"before_offset", first["next_before_offset"]}})
          .json()["data"];
  EXPECT_EQ(numbers(second).back() + 1, numbers(first).front());
  auto start = as_operator("events", {{"work_item_id", id}, {"before_offset", 0}}).json()["data"];
  EXPECT_TRUE(start["events"].empty());
  EXPECT_FALSE(start.contains("next_before_offset"));
}

TEST_F(SessionEventsTest, PromptsAreListedAnsweredOnceAndGuarded) {
  auto w = session_with_log(1);
  auto decision = server_->permissions->register_pending_permission(
      w.id,
      engine::prompts::McpPermissionRequest{"perm-1", w.id.to_string(), "Bash", "run ls", std::nullopt});
  ASSERT_TRUE(decision) << decision.error();
  auto answer =
      server_->questions->register_question(w.id, "q-1", core::QuestionPayload{"q-1", "Which one?"});
  ASSERT_TRUE(answer) << answer.error();

  auto listed = post("/assistant/sessions/pending-actions", "", op());
  ASSERT_EQ(listed.status, 200) << listed.raw;
  auto actions = listed.json()["data"]["actions"];
  ASSERT_EQ(actions.size(), 1u) << listed.body;
  EXPECT_EQ(actions[0]["type"], "permission");
  EXPECT_EQ(actions[0]["id"], "perm-1");
  EXPECT_EQ(actions[0]["tool_name"], "Bash");
  EXPECT_EQ(actions[0]["work_item_id"], w.id.to_string());

  // A session that is not the owner's delegation parent may not answer for it.
  auto other = make_session();
  nlohmann::json as_other = {{"permission_id", "perm-1"},
                             {"action", "allow"},
                             {"caller", {{"session_id", other.item.id.to_string()}}}};
  EXPECT_EQ(as_operator("approve", {{"permission_id", "perm-1"}, {"action", "always_allow"}}).body,
            R"({"data":{}})");
  auto decided = decision->recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(decided);
  EXPECT_EQ(*decided, engine::prompts::PermissionAction::AlwaysAllow);
  auto again = as_operator("approve", {{"permission_id", "perm-1"}, {"action", "allow"}});
  expect_error(again, 404, "not_found", "not found: No pending permission with request_id: perm-1");
  EXPECT_EQ(post("/assistant/sessions/approve", as_other.dump(), other.token).status, 404);

  // A session opened for the user keeps its prompts for the user; the operator may still answer.
  auto second = server_->permissions->register_pending_permission(
      w.id,
      engine::prompts::McpPermissionRequest{"perm-2", w.id.to_string(), "Edit", "edit a file", std::nullopt});
  ASSERT_TRUE(second) << second.error();
  auto facing = *ctx_->get_work_item(w.id);
  std::get<core::InteractiveKind>(facing.kind).agent.harness_state.metadata["delegation_user_facing"] =
      core::JsonValue(nlohmann::json(true));
  ASSERT_TRUE(ctx_->set_work_item(facing));
  as_other["permission_id"] = "perm-2";
  expect_error(post("/assistant/sessions/approve", as_other.dump(), other.token), 403, "forbidden",
               "forbidden: this session was opened for the user; its prompts are the user's to answer");
  EXPECT_EQ(as_operator("deny", {{"permission_id", "perm-2"}, {"reason", "not now"}}).status, 200);
  auto denied = second->recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(denied);
  EXPECT_EQ(*denied, engine::prompts::PermissionAction::Deny);

  EXPECT_EQ(as_operator("answer", {{"question_id", "q-1"}, {"answer", ""}}).body, R"({"data":{}})");
  auto answered = answer->recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, "");
  EXPECT_EQ(as_operator("answer", {{"question_id", "q-1"}, {"answer", "x"}}).status, 404);
}

TEST_F(SessionEventsTest, AnAgentsOwnApprovalWaitsForItsLiveProcess) {
  auto w = session_with_log(1);
  engine::prompts::AdapterApproval approval;
  approval.request_id = "900";
  approval.work_item_id = w.id;
  approval.tool_name = "item/commandExecution/requestApproval";
  server_->permissions->register_adapter_approval("c-1", std::move(approval));

  // Nobody could receive the answer: refused, and the approval stays listed.
  expect_error(as_operator("approve", {{"permission_id", "c-1"}, {"action", "allow"}}), 404, "not_found",
               "not found: work item not found: no live agent process for session " + w.id.to_string() +
                   " to receive the answer");
  auto listed = post("/assistant/sessions/pending-actions", "", op());
  ASSERT_EQ(listed.status, 200) << listed.raw;
  auto actions = listed.json()["data"]["actions"];
  ASSERT_EQ(actions.size(), 1u) << listed.body;
  EXPECT_EQ(actions[0]["id"], "c-1");
}

TEST_F(SessionEventsTest, PartialAndBadLinesAndErrors) {
  auto w = session_with_log(2, "{\"n\":2");
  auto page = as_operator("events", {{"work_item_id", w.id.to_string()}}).json()["data"];
  EXPECT_EQ(numbers(page), (std::vector<int>{0, 1})) << "the unfinished line is not returned";
  EXPECT_FALSE(page.contains("next_before_offset"));

  auto unstarted = item("no log", "/w");
  ctx_->persist_work_item(unstarted);
  expect_error(as_operator("events", {{"work_item_id", unstarted.id.to_string()}}), 409, "conflict",
               "conflict: session not started");
  const auto unknown = core::Uuid::new_v4().to_string();
  expect_error(as_operator("events", {{"work_item_id", unknown}}), 404, "not_found",
               "not found: work item: " + unknown);
  auto array = post("/assistant/sessions/events", nlohmann::json::array({unknown}).dump(), op());
  EXPECT_EQ(array.status, 400) << array.raw;
  auto session = make_session();
  auto text = post("/assistant/sessions/events", R"("a string")", session.token);
  EXPECT_EQ(text.json()["error"], "invalid type: string \"a string\", expected struct SessionEventsBody")
      << text.raw;
  auto too_big = as_operator("events", {{"work_item_id", unknown}, {"limit", 4294967296ULL}});
  EXPECT_EQ(too_big.status, 400) << too_big.raw;
  auto missing = as_operator("events", nlohmann::json::object());
  EXPECT_NE(missing.json()["error"].get<std::string>().find("work_item_id"), std::string::npos)
      << missing.raw;
}

TEST_F(SessionRoutesTest, StopMarksTheSessionStopped) {
  auto w = item("to stop", "/w", core::WorkItemStatus::Running);
  ctx_->persist_work_item(w);
  auto reply = as_operator("stop", {{"work_item_id", w.id.to_string()}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.body, R"({"data":{}})");
  auto stored = ctx_->work_items->get(w.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, core::WorkItemStatus::Stopped);

  const auto unknown = core::Uuid::new_v4();
  auto missing = as_operator("stop", {{"work_item_id", unknown.to_string()}});
  EXPECT_EQ(missing.status, 404) << missing.raw;
  auto remote = as_operator("stop", {{"work_item_id", unknown.to_string()}, {"host_id", "elsewhere"}});
  EXPECT_EQ(remote.json()["code"], "not_connected") << remote.raw;
}

class CreateRouteTest : public SessionRoutesTest {
 protected:
  void SetUp() override {
    SessionRoutesTest::SetUp();
    engine::projects::ProjectRecord project;
    project.id = project_;
    project.name = "p";
    project.repo_path = repo_.path().string();
    project.created_at = core::now();
    std::filesystem::create_directories(paths_.projects);
    ASSERT_TRUE(
        core::atomic_write(paths_.projects / (project_.to_string() + ".yaml"), core::write_yaml(project)));
    server_->session_control->publish_session_ops(ops_);
  }

  nlohmann::json body() const {
    return {{"agent_id", "claude-code"}, {"project_id", project_.to_string()}, {"prompt", "hello"}};
  }

  tavrin::testing::TempDir repo_{"tavrin-repo"};
  std::shared_ptr<RecordingSessionOps> ops_ = std::make_shared<RecordingSessionOps>();
};

TEST_F(CreateRouteTest, MessagesCarryTheSendersRecordAndABusySessionIsA409) {
  auto target = make_session(core::WorkItemStatus::Ready);
  auto caller = make_session(core::WorkItemStatus::Running, "asst-7");
  const std::string id = target.item.id.to_string();
  ASSERT_EQ(as_operator("send-message", {{"work_item_id", id}, {"text", "from the operator"}}).status, 200);
  ASSERT_EQ(ops_->sent.size(), 1u);
  EXPECT_EQ(ops_->sent[0].text, "from the operator");
  EXPECT_FALSE(ops_->sent[0].sender) << "the operator sends without a sender record";

  // The target belongs to the assistant's tree: the caller owns it.
  auto own = post(
      "/assistant/sessions/send-message",
      nlohmann::json{{"work_item_id", caller.item.id.to_string()},
                     {"text", "note to self"},
                     {"caller", {{"session_id", caller.item.id.to_string()}, {"assistant_id", "asst-7"}}}}
          .dump(),
      caller.token);
  ASSERT_EQ(own.status, 200) << own.raw;
  ASSERT_TRUE(ops_->sent.back().sender);
  EXPECT_EQ(ops_->sent.back().sender->at("sender_type").get(), "assistant");
  EXPECT_EQ(ops_->sent.back().sender->at("sender_name").get(), "assistant:asst-7");

  struct Case {
    std::string failure;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {std::string(engine::sessions::kStillProcessing), 409, "session_busy"},
      {std::string(engine::sessions::kAlreadyStartingOrProcessing), 409, "session_busy"},
      {"Session is already starting", 409, "session_busy"},
      {R"(InvalidState { current_state: "Paused", attempted_action: "run_lifecycle", message: "no" })", 409,
       "conflict"},
      {"Internal error: disk full", 500, "internal"},
  };
  for (const auto& c : cases) {
    ops_->send_failure = c.failure;
    auto reply = as_operator("send-message", {{"work_item_id", id}, {"text", "again"}});
    EXPECT_EQ(reply.status, c.status) << c.failure << ": " << reply.raw;
    EXPECT_EQ(reply.json()["code"], c.code) << c.failure;
    if (c.code == "session_busy") {
      const std::string error = reply.json()["error"];
      EXPECT_TRUE(error.starts_with("session " + id + " is busy")) << error;
      EXPECT_TRUE(error.ends_with("Detail: " + c.failure)) << error;
    }
  }
}

TEST_F(CreateRouteTest, CreatesAndStartsThroughTheSessionOperations) {
  auto b = body();
  b["model"] = "m1";
  b["permission_mode"] = "plan";
  auto reply = as_operator("create", b);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  auto data = reply.json()["data"];
  ASSERT_EQ(data.size(), 1u) << "only work_item_id";
  auto id = core::Uuid::parse(data["work_item_id"].get<std::string>());
  ASSERT_TRUE(id);
  ASSERT_EQ(ops_->started.size(), 1u);
  EXPECT_EQ(ops_->started[0].id, *id);
  EXPECT_EQ(ops_->started[0].prompt, "hello");
  EXPECT_EQ(ops_->started[0].model, "m1");
  EXPECT_EQ(ops_->started[0].permission_mode, "plan");
  EXPECT_TRUE(ops_->on_disk_at_start);
  auto stored = ctx_->work_items->get(*id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->working_directory, repo_.path().string());
  EXPECT_EQ(stored->project_id, project_);

  // A failed start takes the new work item away again.
  ops_->failure = "agent would not start";
  auto failed = as_operator("create", body());
  expect_error(failed, 500, "internal", "internal: agent would not start");
  EXPECT_FALSE(ctx_->work_items->get(ops_->started.back().id));
}

TEST_F(CreateRouteTest, RouteChecksInTheirOrder) {
  auto capability = make_session();
  const auto nil = core::Uuid{}.to_string();
  struct Case {
    const char* name;
    nlohmann::json body;
    bool as_capability;
    int status;
    std::string code;
    std::string message;
  };
  auto with = [&](nlohmann::json b, const nlohmann::json& extra) {
    b.update(extra);
    return b;
  };
  const nlohmann::json own = {{"session_id", capability.item.id.to_string()}};
  const Case cases[] = {
      {"not an object", nlohmann::json::array(), false, 400, "invalid_request",
       "request body must be a JSON object"},
      {"worker without project",
       {{"agent_id", "x"}, {"run_id", "short"}},
       false,
       400,
       "invalid_request",
       "project_id is required for worker start"},
      {"blank project",
       {{"agent_id", "x"}, {"run_id", "short"}, {"project_id", "  "}},
       false,
       400,
       "invalid_request",
       "project_id is required for worker start"},
      {"run id not a UUID", with(body(), {{"run_id", "short"}}), false, 400, "invalid_request", ""},
      {"nil run id", with(body(), {{"run_id", nil}}), false, 400, "invalid_request",
       "run_id must not be nil"},
      {"on-behalf from a capability",
       with(body(), {{"on_behalf_of_work_item_id", own["session_id"]}, {"caller", own}}), true, 400,
       "invalid_request", "session capabilities cannot select an on-behalf caller"},
      {"retry without caller", with(body(), {{"retry_of_session_id", capability.item.id.to_string()}}), false,
       403, "forbidden", "retry requires an authenticated session caller"},
      {"unknown on-behalf session",
       with(body(), {{"on_behalf_of_work_item_id", core::Uuid::new_v4().to_string()}}), false, 404,
       "not_found", ""},
      {"empty prompt", with(body(), {{"prompt", ""}}), false, 400, "invalid_request",
       "invalid request: prompt must not be empty"},
      {"unknown agent", with(body(), {{"agent_id", "nobody"}}), false, 400, "invalid_request",
       "invalid request: Unknown agent_id 'nobody'"},
      {"null subagent", with(body(), {{"subagent", nullptr}}), false, 400, "invalid_request", ""},
      {"remote without caller", with(body(), {{"host_id", "other"}}), false, 403, "FORBIDDEN", ""},
  };
  for (const auto& c : cases) {
    auto reply = post("/assistant/sessions/create", c.body.dump(), c.as_capability ? capability.token : op());
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw;
    EXPECT_EQ(reply.json()["code"], c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(reply.json()["error"], c.message) << c.name;
    }
  }
  auto missing_agent = as_operator("create", {{"prompt", "p"}});
  EXPECT_NE(missing_agent.json()["error"].get<std::string>().find("agent_id"), std::string::npos);
  EXPECT_TRUE(ops_->started.empty()) << "no case reached a start";
}

TEST_F(CreateRouteTest, WithoutSessionOperationsACreateIsNotAvailable) {
  server_->session_control->publish_session_ops(nullptr);
  auto reply = as_operator("create", body());
  EXPECT_EQ(reply.status, 501) << reply.raw;
  EXPECT_EQ(reply.json()["code"], "not_available");
  // Nothing was left behind.
  EXPECT_TRUE(ctx_->work_items->list({}).value().empty());
}

TEST_F(SessionRoutesTest, InboxSelectionRules) {
  auto capability = make_session();
  const nlohmann::json own = {{"session_id", capability.item.id.to_string()}};
  struct Case {
    const char* name;
    std::string route;
    std::string body;
    std::optional<std::string> token;
    int status;
    std::string message;
  };
  const auto nil = core::Uuid{}.to_string();
  const auto some = core::Uuid::new_v4().to_string();
  const Case cases[] = {
      {"no bearer", "inbox/check", nlohmann::json{{"caller", own}}.dump(), std::nullopt, 401,
       "missing or invalid MCP capability token"},
      {"empty body", "inbox/check", "", op(), 400, ""},
      {"array body", "inbox/ack", "[]", op(), 400, "request body must be a JSON object"},
      {"selector from a capability", "inbox/check",
       nlohmann::json{{"run_id", nullptr}, {"caller", own}}.dump(), capability.token, 400,
       "session capabilities cannot select another inbox"},
      {"neither selector", "inbox/check", "{}", op(), 400,
       "exactly one of on_behalf_of_work_item_id or run_id is required"},
      {"both selectors", "inbox/ack",
       nlohmann::json{{"run_id", some}, {"on_behalf_of_work_item_id", some}}.dump(), op(), 400,
       "exactly one of on_behalf_of_work_item_id or run_id is required"},
      {"nil run", "inbox/check", nlohmann::json{{"run_id", nil}}.dump(), op(), 400, "run_id must not be nil"},
      {"unknown owner", "inbox/ack", nlohmann::json{{"on_behalf_of_work_item_id", some}}.dump(), op(), 404,
       "not found: session " + some + " was not found"},
      {"nil owner", "inbox/ack", nlohmann::json{{"on_behalf_of_work_item_id", nil}}.dump(), op(), 400,
       "invalid request: on_behalf_of_work_item_id must not be nil"},
      {"bad record id", "inbox/ack", nlohmann::json{{"record_ids", {"x"}}, {"caller", own}}.dump(),
       capability.token, 400, ""},
      {"own inbox", "inbox/check", nlohmann::json{{"caller", own}}.dump(), capability.token, 501, ""},
  };
  for (const auto& c : cases) {
    auto reply = post("/assistant/sessions/" + c.route, c.body, c.token);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw;
    if (!c.message.empty()) {
      EXPECT_EQ(reply.json()["error"], c.message) << c.name;
    }
  }
}

TEST_F(SessionRoutesTest, OperationsOfOtherSubsystemsAreNotAvailable) {
  auto w = make_session();
  const auto id = w.item.id.to_string();
  struct Case {
    std::string route;
    nlohmann::json body;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"send-message", {{"work_item_id", id}, {"text", "hi"}}, 501, "not_available"},
      {"send-message", {{"work_item_id", id}}, 400, "invalid_request"},
      {"send-message",
       {{"work_item_id", id}, {"text", "hi"}, {"delegated", true}},
       403,
       "delegation_approval_required"},
      {"steer", {{"work_item_id", id}, {"text", ""}}, 409, "conflict"},
      {"interrupt", {{"work_item_id", id}, {"delegated", true}}, 403, "delegation_approval_required"},
      {"interrupt", {{"work_item_id", id}, {"delegated", nullptr}}, 400, "invalid_request"},
      {"archive", {{"work_item_id", id}}, 501, "not_available"},
      {"set-reasoning-effort", nlohmann::json::object(), 400, "invalid_request"},
      {"approve", {{"permission_id", "p"}, {"action", "maybe"}}, 400, "invalid_request"},
      {"answer",
       {{"question_id", "q"}, {"answer", ""}, {"delegated", true}},
       403,
       "delegation_approval_required"},
      {"set-delegation-status", {{"work_item_id", id}, {"status", "running"}}, 403, "forbidden"},
      {"pending-actions", nlohmann::json::object(), 200, ""},
  };
  for (const auto& c : cases) {
    auto reply = as_operator(c.route, c.body);
    EXPECT_EQ(reply.status, c.status) << c.route << " " << c.body << ": " << reply.raw;
    if (!c.code.empty()) {
      EXPECT_EQ(reply.json()["code"], c.code) << c.route;
    }
  }
  // Two routes the operator may not call: a session asks them.
  nlohmann::json authority = {{"target_session_id", id}, {"caller", {{"session_id", id}}}};
  EXPECT_EQ(post("/assistant/sessions/delegation-target-authority", authority.dump(), w.token).body,
            R"({"data":{"delegation_parent":false}})");
  auto child = item("child", "/w", core::WorkItemStatus::Running);
  std::get<core::InteractiveKind>(child.kind).agent.harness_state.metadata["parent_work_item_id"] =
      core::JsonValue(nlohmann::json(id));
  ASSERT_TRUE(ctx_->set_work_item(child));
  authority["target_session_id"] = child.id.to_string();
  EXPECT_EQ(post("/assistant/sessions/delegation-target-authority", authority.dump(), w.token).body,
            R"({"data":{"delegation_parent":true}})");
  authority["host_id"] = "another-host";
  EXPECT_EQ(post("/assistant/sessions/delegation-target-authority", authority.dump(), w.token).body,
            R"({"data":{"delegation_parent":false}})");
  // With `delegated`, a message to one's own child passes the descendant check.
  nlohmann::json delegated = {{"work_item_id", child.id.to_string()},
                              {"text", "hi"},
                              {"delegated", true},
                              {"caller", {{"session_id", id}}}};
  EXPECT_EQ(post("/assistant/sessions/send-message", delegated.dump(), w.token).status, 501);
  EXPECT_EQ(post("/assistant/sessions/spawn-subagent", "not even json").json()["code"], "caller_required");
  auto unknown_status = post("/assistant/sessions/set-delegation-status",
                             nlohmann::json{{"work_item_id", id}, {"status", "sleeping"}}.dump(), w.token);
  EXPECT_EQ(unknown_status.status, 400) << unknown_status.raw;
  EXPECT_NE(unknown_status.json()["error"].get<std::string>().find("awaiting_parent"), std::string::npos);
  auto array = post("/assistant/sessions/set-delegation-status", "[]", w.token);
  EXPECT_EQ(array.json()["error"], "invalid type: sequence, expected struct SetDelegationStatusBody");
  EXPECT_EQ(post("/assistant/sessions/pending-actions", "  ", op()).body, R"({"data":{"actions":[]}})");
}

TEST_F(SessionRoutesTest, RenameAndSettingRoutes) {
  auto w = make_session(core::WorkItemStatus::Stopped);
  const auto id = w.item.id.to_string();
  auto stored = [&] { return ctx_->work_items->get(w.item.id).value(); };

  EXPECT_EQ(as_operator("rename", {{"work_item_id", id}, {"name", "  spaced  "}}).body, R"({"data":{}})");
  EXPECT_EQ(stored().name, "  spaced  ") << "stored untrimmed";
  EXPECT_EQ(stored().name_source, core::NameSource::User);
  EXPECT_EQ(ctx_->get_work_item(w.item.id)->name, "  spaced  ");
  expect_error(as_operator("rename", {{"work_item_id", id}, {"name", "   "}}), 400, "invalid_request",
               "invalid request: name cannot be empty");

  EXPECT_EQ(as_operator("set-reasoning-effort", {{"work_item_id", id}, {"effort", "high"}}).status, 200);
  EXPECT_EQ(stored().reasoning_effort, "high");
  EXPECT_EQ(as_operator("set-model", {{"work_item_id", id}, {"model", nullptr}}).status, 200);
  auto codex = item("codex", "/w", core::WorkItemStatus::Stopped);
  codex.kind = core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}};
  ctx_->persist_work_item(codex);
  EXPECT_EQ(as_operator("set-collaboration-mode", {{"work_item_id", codex.id.to_string()}, {"mode", "plan"}})
                .status,
            200);
  EXPECT_EQ(ctx_->work_items->get(codex.id)->collaboration_mode, "plan");
  for (const auto& [target, mode] : {std::pair{codex.id.to_string(), "bogus"}, std::pair{id, "plan"}}) {
    auto refused = as_operator("set-collaboration-mode", {{"work_item_id", target}, {"mode", mode}});
    EXPECT_EQ(refused.status, 400) << refused.raw;
    EXPECT_TRUE(refused.json()["error"].get<std::string>().starts_with("invalid request: ")) << refused.raw;
  }

  // The setters are regular-session-only; rename is not.
  auto assistant = make_session(core::WorkItemStatus::Running, "asst-9");
  nlohmann::json body = {
      {"work_item_id", assistant.item.id.to_string()},
      {"model", "m"},
      {"caller", {{"session_id", assistant.item.id.to_string()}, {"assistant_id", "asst-9"}}}};
  expect_error(post("/assistant/sessions/set-model", body.dump(), assistant.token), 403, "forbidden",
               "forbidden: tv_set_session_model is regular-session-only and cannot be called by assistants");
  body.erase("model");
  body["name"] = "mine";
  EXPECT_EQ(post("/assistant/sessions/rename", body.dump(), assistant.token).status, 200);
  // A capability acting on another session outside its delegation tree is refused.
  body["work_item_id"] = id;
  expect_error(
      post("/assistant/sessions/rename", body.dump(), assistant.token), 403, "forbidden",
      "forbidden: caller is not authorized to act on target session (not in the same delegation tree)");
}

TEST_F(SessionRoutesTest, OrchestrationRequestsAreCheckedThenNotAvailable) {
  auto capability = make_session();
  const nlohmann::json own = {{"session_id", capability.item.id.to_string()}};
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> token;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"no bearer", "{}", std::nullopt, 401, "missing or invalid MCP capability token"},
      {"not JSON", "{", op(), 400, ""},
      {"not an object", "[]", op(), 400, "request body must be a JSON object"},
      {"owner selector from a session",
       nlohmann::json{{"on_behalf_of_work_item_id", nullptr}, {"caller", own}}.dump(), capability.token, 400,
       "session requests must not include operator owner selectors"},
      {"capability without caller", "{}", capability.token, 403, ""},
      {"operator", nlohmann::json{{"coordinator_work_item_id", nullptr}}.dump(), op(), 501,
       "the orchestration service is not available on this host yet"},
      {"session", nlohmann::json{{"caller", own}}.dump(), capability.token, 501, ""},
  };
  for (const auto& c : cases) {
    auto reply = post("/orchestration/runs/list", c.body, c.token);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw;
    if (!c.message.empty()) {
      EXPECT_EQ(reply.json()["error"], c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrin::engine::testing

namespace tavrin::engine::testing {
namespace {

class ListRoutesTest : public SessionRoutesTest {};

TEST_F(ListRoutesTest, OrchestrationRecordsAndTheirChecks) {
  const auto nil = core::Uuid{}.to_string();
  const auto some = core::Uuid::new_v4().to_string();
  auto coordinator = make_session();
  auto assistant = make_session(core::WorkItemStatus::Running, "asst-2");
  struct Case {
    std::string route;
    nlohmann::json body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"runs/show", {{"run_id", nil}}, 400, "run_id must not be nil"},
      {"runs/show", nlohmann::json::object(), 400, ""},
      {"runs/reset", {{"run_id", some}, {"task_ids", {some, nil}}}, 400, "task_id must not be nil"},
      {"runs/list", {{"coordinator_work_item_id", nil}}, 400, "coordinator_work_item_id must not be nil"},
      {"runs/create",
       {{"objective", "o"}, {"coordinator_work_item_id", some}, {"on_behalf_of_work_item_id", some}},
       400,
       "coordinator_work_item_id and on_behalf_of_work_item_id are mutually exclusive"},
      {"runs/create",
       {{"objective", "o"}, {"coordinator_work_item_id", some}},
       404,
       "not found: coordinator session " + some + " was not found"},
      {"runs/create",
       {{"objective", "o"}, {"on_behalf_of_work_item_id", assistant.item.id.to_string()}},
       403,
       "forbidden: on-behalf selection requires a regular session"},
      {"runs/create",
       {{"objective", "o"}, {"coordinator_work_item_id", coordinator.item.id.to_string()}},
       501,
       ""},
      {"tasks/create",
       {{"run_id", some}, {"title", "t"}, {"depends_on", {nil}}},
       400,
       "depends_on must not be nil"},
      {"tasks/update", {{"task_id", some}, {"status", "completed"}}, 400, ""},
      {"tasks/update", {{"task_id", some}, {"status", "cancelled"}, {"result", {{"any", 1}}}}, 501, ""},
      {"tasks/dep-remove",
       {{"task_id", some}, {"depends_on_task_id", nil}},
       400,
       "depends_on_task_id must not be nil"},
      {"gates/list", {{"status", "open"}}, 400, "exactly one gate selector is required"},
      {"gates/list", {{"run_id", some}, {"task_id", some}}, 400, "exactly one gate selector is required"},
      {"gates/list", {{"task_id", nil}}, 400, "task_id must not be nil"},
      {"gates/resolve", {{"gate_id", nil}, {"resolution", "r"}}, 400, "gate_id must not be nil"},
      {"gates/resolve",
       {{"gate_id", some}, {"resolution", "r"}},
       500,
       "session event callback is unavailable"},
      {"dispatches/list",
       {{"run_id", some}, {"child_work_item_id", some}},
       400,
       "exactly one dispatch selector is required"},
      {"dispatches/show", {{"dispatch_id", ""}}, 400, "dispatch_id must not be empty"},
      {"dispatches/show",
       {{"dispatch_id", "d-1"}},
       501,
       "the orchestration service is not available on this host yet"},
  };
  for (const auto& c : cases) {
    auto reply = post("/orchestration/" + c.route, c.body.dump(), op());
    EXPECT_EQ(reply.status, c.status) << c.route << " " << c.body << ": " << reply.raw;
    if (!c.message.empty()) {
      EXPECT_EQ(reply.json()["error"], c.message) << c.route;
    }
  }
  // A session's run is created for the session itself: no owner resolution happens.
  nlohmann::json own = {{"objective", "o"}, {"caller", {{"session_id", coordinator.item.id.to_string()}}}};
  EXPECT_EQ(post("/orchestration/runs/create", own.dump(), coordinator.token).status, 501);
}

TEST_F(ListRoutesTest, AgentsListFromTheFileOrTheRegistry) {
  auto without_file = post("/assistant/agents/list", "", op());
  ASSERT_EQ(without_file.status, 200) << without_file.raw;
  auto defaults = without_file.json()["data"];
  ASSERT_GE(defaults.size(), 3u);
  EXPECT_EQ(defaults[0]["id"], "claude-code");
  EXPECT_EQ(defaults[0]["enabled"], true);
  EXPECT_EQ(defaults[0]["validated"], false);
  EXPECT_EQ(defaults[0]["default_account_id"], nullptr);
  EXPECT_TRUE(without_file.body.starts_with(R"({"data":[{"color":)")) << without_file.body;

  struct Case {
    std::string yaml;
    std::size_t count;
  };
  const Case cases[] = {
      {"schema_version: 1\nagents:\n  - id: mine\n    name: Mine\n    provider: me\n    cli_path: /secret\n"
       "    default_system_prompt: hidden\n",
       1},
      {"schema_version: 1\nagents:\n  - id: broken\n    name: No provider\n", 0},
      {"not: [valid", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::atomic_write(paths_.agents_file, c.yaml));
    auto reply = post("/assistant/agents/list", "{}", op());
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.json()["data"].size(), c.count) << c.yaml;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    EXPECT_EQ(reply.body.find("hidden"), std::string::npos);
  }
  auto written = mcp_http_server::read_agents_file_public(paths_.agents_file, *ctx_->harness_registry);
  EXPECT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Failed to parse agents file: ")) << written.error();
  ASSERT_TRUE(core::atomic_write(paths_.agents_file,
                                 "schema_version: 1\nagents:\n  - {id: a, name: A, provider: p}\n"));
  auto entry = post("/assistant/agents/list", "", op()).json()["data"][0];
  EXPECT_EQ(entry["color"], "#888888");
  EXPECT_EQ(entry["model"], "");
  EXPECT_EQ(post("/assistant/agents/list", "").status, 401);
  EXPECT_EQ(post("/assistant/agents/list", "", "not-a-token").status, 401);
}

TEST_F(ListRoutesTest, ProjectsListNewestFirst) {
  EXPECT_EQ(post("/assistant/projects/list", "", op()).body, R"({"data":[]})");
  auto add = [&](std::string name, int seconds) {
    engine::projects::ProjectRecord project;
    project.id = core::Uuid::new_v4();
    project.name = std::move(name);
    project.repo_path = "/repos/" + project.name;
    project.created_at = core::SystemTime{} + std::chrono::seconds(seconds);
    std::filesystem::create_directories(paths_.projects);
    EXPECT_TRUE(
        core::atomic_write(paths_.projects / (project.id.to_string() + ".yaml"), core::write_yaml(project)));
    return project;
  };
  add("older", 1'000);
  add("newer", 2'000);
  std::filesystem::create_directories(paths_.projects);
  ASSERT_TRUE(core::atomic_write(paths_.projects / "broken.yaml", "id: [nope"));
  auto session = make_session();
  auto reply = post("/assistant/projects/list", "", session.token);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  auto data = reply.json()["data"];
  ASSERT_EQ(data.size(), 2u) << reply.body;
  EXPECT_EQ(data[0]["name"], "newer");
  EXPECT_EQ(data[1]["name"], "older");
  EXPECT_EQ(data[0]["org_tag_id"], nullptr);
  EXPECT_TRUE(data[0].contains("project_key"));
  EXPECT_TRUE(reply.body.starts_with(R"({"data":[{"display_name":)")) << reply.body;
  EXPECT_EQ(post("/assistant/projects/list", "").status, 401);
}

}  // namespace
}  // namespace tavrin::engine::testing
