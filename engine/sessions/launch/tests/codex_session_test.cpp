// A Codex session end to end against the fake `codex app-server`: the Codex
// adapter starts it and opens the thread, the output reader reads it, and
// whole turns run with approvals accepted and declined, a question, a steer,
// a native plan, standard-error lines, and the end of the process.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/testing/reader_fixture.hpp"
#include "engine/testing/test_adapters.hpp"
#include "tests/support/fixture_programs.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class CodexSessionTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    permissions_ = std::make_shared<engine::prompts::PermissionState>(ctx_, nullptr);
    questions_ = std::make_shared<engine::prompts::QuestionState>(ctx_, nullptr);
  }

  void TearDown() override {
    if (process_) process_->close_stdin();
    if (reader_) reader_->wait_finished();
    ReaderTest::TearDown();
  }

  void start(adapters::ConversationSettings settings = {}) {
    item_ = session(core::WorkItemStatus::Ready);
    adapters::SpawnConfig spawn;
    spawn.cli_path = tavrin::testing::fixture_program("fake-codex-app-server").string();
    spawn.working_directory = scratch_.path().string();
    spawn.permission_mode = "default";
    spawn.env.emplace_back("FAKE_CODEX_LOG", (scratch_ / "codex.log").string());
    auto spawned = codex_->spawn(spawn);
    ASSERT_TRUE(spawned) << spawned.error().display();
    process_ = *spawned;
    settings.working_directory = scratch_.path().string();
    auto started = codex_->begin_conversation(*process_, settings);
    ASSERT_TRUE(started) << started.error().display();
    conversation_ = std::move(*started);

    engine::sessions::reader::ReaderServices s = services_for(item_);
    s.adapter = codex_;
    s.agent_stdin = process_;
    s.permission_state = permissions_;
    s.question_state = questions_;
    register_entry(s, process_->pid());
    services_ = s;

    auto [gate_tx, gate_rx] = core::oneshot<bool>();
    engine::sessions::reader::StdoutReaderConfig config;
    config.services = s;
    config.registered_rx = std::move(gate_rx);
    config.stderr_lines = std::move(process_->stderr_tap.lines);
    reader_ = engine::sessions::reader::StdoutReader::start(std::move(config), nullptr, fast_timings());
    for (const auto& event : conversation_.events) reader_->handle_event(event);
    (void)gate_tx.send(true);
  }

  void send(std::string text) {
    adapters::UserTurn turn;
    turn.message = std::move(text);
    auto sent = codex_->send_turn(*process_, turn);
    ASSERT_TRUE(sent) << sent.error().display();
  }

  // The user answers a prompt: the session runs again, the agent hears it.
  void approve_pending(bool allow) {
    ASSERT_TRUE(
        eventually([&] { return permissions_->codex_approvals_snapshot().size() == answered_.size() + 1; }));
    for (const auto& [permission_id, approval] : permissions_->codex_approvals_snapshot()) {
      if (!answered_.insert(permission_id).second) continue;
      ASSERT_TRUE(eventually([&] { return stored(item_).status == core::WorkItemStatus::Waiting; }));
      set_status(core::WorkItemStatus::Running);
      adapters::PermissionDecision decision;
      decision.allow = allow;
      ASSERT_TRUE(codex_->answer_permission(*process_, approval.request_id, decision));
    }
  }

  void set_status(core::WorkItemStatus status) {
    auto item = stored(item_);
    item.status = status;
    ctx_->persist_work_item(item);
  }

  std::vector<core::SessionRow> rows_of_type(core::RowType type) {
    std::vector<core::SessionRow> rows;
    for (auto& row : rows_of(item_)) {
      if (row.type == type) rows.push_back(std::move(row));
    }
    return rows;
  }

  bool turns_completed(std::size_t count) {
    return rows_of_type(core::RowType::TurnComplete).size() >= count;
  }

  std::shared_ptr<adapters::codex::CodexAdapter> codex_ = std::make_shared<adapters::codex::CodexAdapter>();
  std::shared_ptr<engine::prompts::PermissionState> permissions_;
  std::shared_ptr<engine::prompts::QuestionState> questions_;
  std::shared_ptr<adapters::ManagedProcess> process_;
  adapters::ConversationStart conversation_;
  core::WorkItemFull item_;
  engine::sessions::reader::ReaderServices services_;
  std::shared_ptr<engine::sessions::reader::StdoutReader> reader_;
  std::set<std::string> answered_;
};

TEST_F(CodexSessionTest, TurnsRunThroughTheReaderWithAnApprovalAcceptedThenDeclined) {
  start();
  EXPECT_EQ(conversation_.conversation_id, "thr-1");
  EXPECT_EQ(codex_->current_model(), "gpt-fake");

  send("please run the command");
  approve_pending(true);
  ASSERT_TRUE(eventually([&] { return turns_completed(1); }));
  ASSERT_TRUE(eventually([&] { return stored(item_).status == core::WorkItemStatus::Ready; }));

  send("run the command again");
  approve_pending(false);
  ASSERT_TRUE(eventually([&] { return turns_completed(2); }));

  const auto results = rows_of_type(core::RowType::ToolResult);
  ASSERT_EQ(results.size(), 2u);
  const auto& accepted = std::get<core::ToolResultContent>(results[0].content);
  EXPECT_TRUE(accepted.success);
  EXPECT_EQ(accepted.output, "$ make test\nall tests passed");
  const auto& declined = std::get<core::ToolResultContent>(results[1].content);
  EXPECT_FALSE(declined.success);
  EXPECT_EQ(declined.error, "Command was declined");

  const auto calls = rows_of_type(core::RowType::ToolUse);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(*calls[0].metadata->at("adapter_family"), "codex");
  EXPECT_EQ(*calls[0].metadata->at("codex_thread_id"), "thr-1");
  EXPECT_EQ(*calls[0].metadata->at("codex_turn_id"), "turn-1");

  const auto prompts = rows_of_type(core::RowType::PromptPending);
  ASSERT_EQ(prompts.size(), 2u);
  const auto& payload = *std::get<core::PromptPendingContent>(prompts[0].content).payload;
  EXPECT_EQ(payload["tool_name"], "commandExecution");
  EXPECT_EQ(payload["description"], "make test");

  const auto texts = rows_of_type(core::RowType::Assistant);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(std::get<core::TextContent>(texts[0].content).text, "Working on it. Done.");
  const auto turns = rows_of_type(core::RowType::TurnComplete);
  EXPECT_EQ(*turns[0].metadata->at("turn_status"), "completed");
  EXPECT_EQ(*turns[0].metadata->at("duration_ms"), 42);
  EXPECT_EQ((*turns[1].metadata->at("turn_usage"))["total_tokens"], 1200);
  // Sequences grow in the order the rows were written.
  const auto all = rows_of(item_);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(*all[i - 1].sequence, *all[i].sequence);

  // The agent's log shows the handshake, the thread, the turns and both answers.
  std::vector<std::string> methods;
  for (const auto& line : testing::json_lines(scratch_ / "codex.log"))
    methods.push_back(line.contains("method") ? line["method"].get<std::string>()
                                              : "answer " + line["result"].dump());
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "initialized", "thread/start", "turn/start",
                                               "answer {\"decision\":\"accept\"}", "turn/start",
                                               "answer {\"decision\":\"decline\"}"}));

  // The end of the agent's output settles the session.
  process_->close_stdin();
  reader_->wait_finished();
  EXPECT_EQ(stored(item_).status, core::WorkItemStatus::Stopped);
  EXPECT_FALSE(ctx_->process_manager->contains(item_.id));
}

TEST_F(CodexSessionTest, AQuestionASteerAndANativePlan) {
  start();
  send("ask me, then plan");
  ASSERT_TRUE(eventually([&] { return questions_->adapter_questions_snapshot().size() == 1; }));
  const auto question = questions_->adapter_questions_snapshot().begin()->second;
  EXPECT_EQ(question.question_ids, std::vector<std::string>{"color"});
  EXPECT_EQ(question.text, "Which colour?");
  ASSERT_TRUE(eventually([&] { return stored(item_).status == core::WorkItemStatus::Waiting; }));
  set_status(core::WorkItemStatus::Running);
  ASSERT_TRUE(codex_->answer_question(*process_, question.request_id, {{"color", {"Blue"}}}));
  ASSERT_TRUE(eventually([&] { return turns_completed(1); }));
  // The plan waits for review: the session waits with a plan prompt.
  ASSERT_TRUE(eventually([&] { return stored(item_).status == core::WorkItemStatus::Waiting; }));
  bool plan_prompt = false;
  for (const auto& row : rows_of_type(core::RowType::PromptPending))
    plan_prompt = plan_prompt ||
                  std::get<core::PromptPendingContent>(row.content).prompt_kind == core::PromptKind::Plan;
  EXPECT_TRUE(plan_prompt);
  bool chose = false;
  for (const auto& row : rows_of_type(core::RowType::Assistant))
    chose = chose || std::get<core::TextContent>(row.content).text == "You chose Blue.";
  EXPECT_TRUE(chose);

  set_status(core::WorkItemStatus::Running);
  send("steer me");
  ASSERT_TRUE(eventually(
      [&] { return ctx_->process_manager->get(item_.id)->slots->current_turn_id.get() == "turn-2"; }));
  auto steered = codex_->write_steer_turn(*process_, {"also check the docs"});
  EXPECT_TRUE(steered) << steered.error().display();
  ASSERT_TRUE(eventually([&] { return turns_completed(2); }));
}

TEST_F(CodexSessionTest, EveryAnswerOfAMultiQuestionRequestReachesCodexInItsListForm) {
  start();
  send("survey");
  ASSERT_TRUE(eventually([&] { return questions_->adapter_questions_snapshot().size() == 1; }));
  const auto question = questions_->adapter_questions_snapshot().begin()->second;
  EXPECT_EQ(question.request_id, "\"survey-1\"");
  EXPECT_EQ(question.question_ids, (std::vector<std::string>{"toppings", "size"}));
  ASSERT_TRUE(eventually([&] { return stored(item_).status == core::WorkItemStatus::Waiting; }));
  set_status(core::WorkItemStatus::Running);
  // Two toppings chosen, in the user's order, and a free answer for the size.
  ASSERT_TRUE(codex_->answer_question(*process_, question.request_id,
                                      {{"toppings", {"Olives", "Cheese"}}, {"size", {"Extra large"}}}));
  ASSERT_TRUE(eventually([&] { return turns_completed(1); }));

  // The exact line Codex read, keys in ascending order.
  std::optional<std::string> reply;
  std::ifstream log(scratch_ / "codex.log");
  for (std::string line; std::getline(log, line);)
    if (line.starts_with(R"({"id":"survey-1")")) reply = line;
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"id":"survey-1","jsonrpc":"2.0","result":{"answers":{"size":{"answers":)"
                    R"(["Extra large"]},"toppings":{"answers":["Olives","Cheese"]}}}})");
  bool echoed = false;
  for (const auto& row : rows_of_type(core::RowType::Assistant))
    echoed = echoed || std::get<core::TextContent>(row.content).text ==
                           "Noted size: Extra large; toppings: Olives Cheese.";
  EXPECT_TRUE(echoed);
}

TEST_F(CodexSessionTest, StandardErrorIsShownLiveWithoutTheNoise) {
  start();
  ASSERT_TRUE(eventually([&] {
    for (const auto& value : session_events(SessionEventKind::Message)) {
      if (value["type"] == "system" &&
          value["content"]["text"] == "fake-codex: sandbox unavailable, running unconfined")
        return true;
    }
    return false;
  }));
  for (const auto& value : session_events(SessionEventKind::Message))
    EXPECT_EQ(value["content"]["text"].get<std::string>().find("YOLO"), std::string::npos);
  EXPECT_TRUE(rows_of(item_).empty());
}

TEST_F(CodexSessionTest, AResumeOfAnUnknownThreadStartsAFreshOne) {
  adapters::ConversationSettings gone;
  gone.resuming = true;
  gone.resume.conversation_id = "thr-gone";
  start(gone);
  EXPECT_EQ(conversation_.conversation_id, "thr-1");
  EXPECT_FALSE(codex_->state().resumed.get());
}

TEST_F(CodexSessionTest, AResumedThreadKeepsItsBaselineAndName) {
  adapters::ConversationSettings resume;
  resume.resuming = true;
  resume.resume.conversation_id = "thr-7";
  start(resume);
  EXPECT_EQ(conversation_.conversation_id, "thr-7");
  EXPECT_TRUE(codex_->state().resumed.get());
  EXPECT_EQ(codex_->state().baseline_thread.get(), "thr-7");
  ASSERT_EQ(conversation_.events.size(), 1u);
  EXPECT_EQ(conversation_.events[0].get_if<adapters::AdapterEvent::SessionInfoUpdated>()->title,
            "Resumed work");
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
