#include <algorithm>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "desktop/app_state.hpp"
#include "desktop/ipc/command_error.hpp"
#include "desktop/ipc/session_commands.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/testing/mcp_server_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace tavrin::desktop::ipc {
namespace {

using nlohmann::json;
using tavrin::testing::eventually;

class RespondQuestionTest : public engine::testing::McpServerTest {
 protected:
  void SetUp() override {
    McpServerTest::SetUp();
    state_.context = ctx_;
    state_.questions = server_->questions;
  }

  /// A running session with a log file, so its prompt rows are kept.
  Session logged_session() {
    auto session = make_session();
    const auto log = root_dir_.path() / "logs" / (session.item.id.to_string() + ".jsonl");
    std::filesystem::create_directories(log.parent_path());
    session.item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", log.string(), {}}};
    ctx_->persist_work_item(session.item);
    return session;
  }

  /// Raises a question over the loopback route and waits until it is pending.
  std::future<engine::testing::HttpResponse> ask(const Session& session, const std::string& id) {
    const std::string body =
        json{{"request_id", id}, {"session_id", session.item.id.to_string()}, {"text", "Which branch?"}}
            .dump();
    auto raw = engine::testing::post_with_token("/question", body, session.token);
    auto reply = std::async(std::launch::async, [this, raw] { return request(raw); });
    EXPECT_TRUE(eventually([&] {
      auto ids = server_->questions->ids_for_work_item(session.item.id);
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    }));
    return reply;
  }

  std::string log_of(const Session& session) {
    auto path = session.item.session_path();
    if (!path) return {};
    auto text = core::read_file(*path);
    return text ? *text : std::string();
  }

  AppState state_;
};

TEST_F(RespondQuestionTest, TheWaitingRouteGetsTheAnswerOnceWithItsResolver) {
  auto session = logged_session();
  auto reply = ask(session, "q1");
  const std::string id = session.item.id.to_string();

  auto bad_id = respond_question(state_, {{"workItemId", "nope"}, {"questionId", "q1"}, {"answer", "x"}});
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), CommandError::validation("work_item_id", "Invalid UUID format"));

  const json args = {
      {"workItemId", id}, {"questionId", "q1"}, {"answer", "  main "}, {"resolvedByName", "Ada"}};
  auto answered = respond_question(state_, args);
  ASSERT_TRUE(answered) << answered.error().to_json();
  EXPECT_EQ(*answered, nullptr);
  // The text reaches the agent exactly as given.
  EXPECT_EQ(reply.get().body, R"({"answer":"  main "})");

  const std::string log = log_of(session);
  const auto resolved = log.find(R"("type":"prompt_resolved")");
  ASSERT_NE(resolved, std::string::npos) << log;
  EXPECT_NE(log.find(R"("status":"answered")", resolved), std::string::npos);
  EXPECT_NE(log.find(R"("resolved_by_name":"Ada")", resolved), std::string::npos);
  EXPECT_EQ(log.find("resolved_by_id", resolved), std::string::npos);

  auto again = respond_question(state_, args);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CommandError::not_found("permission_request", "q1"));
}

TEST_F(RespondQuestionTest, AnswersOutsideTheirLimitOrScopeAreRefusedAndTheQuestionStays) {
  auto session = logged_session();
  const std::string id = session.item.id.to_string();
  core::QuestionPayload payload;
  payload.question_id = "orchgate:g1";
  payload.text = "Ship the release?";
  ASSERT_TRUE(server_->questions->register_question(session.item.id, "orchgate:g1", payload,
                                                    core::PromptSource::Orchestration));
  auto reply = ask(session, "q1");

  struct Case {
    std::string question_id;
    std::string answer;
    CommandError error;
  };
  const std::string limit(engine::prompts::kGateAnswerMaxBytes, 'y');
  const std::vector<Case> cases = {
      {"orchgate:g1", limit + "y",
       CommandError::mcp_error("answer_too_large", "gate answer exceeds 4096 UTF-8 bytes")},
      // White space around the answer does not count; within the limit the
      // gate itself is asked, and this build has no gate store.
      {"orchgate:g1", " \n" + limit + "\t ",
       CommandError::internal(
           "persistence failure: orchestration gate answers are not available in this build")},
      {"orchgate:missing", "yes", CommandError::not_found("permission_request", "orchgate:missing")},
  };
  for (const auto& c : cases) {
    auto answered =
        respond_question(state_, {{"workItemId", id}, {"questionId", c.question_id}, {"answer", c.answer}});
    ASSERT_FALSE(answered) << c.question_id;
    EXPECT_EQ(answered.error(), c.error) << c.question_id << ": " << answered.error().to_json();
  }

  // An agent may answer only for its own delegated sessions.
  engine::prompts::AnswerOptions agent;
  agent.scope = [](const core::Uuid&) { return false; };
  for (const std::string question_id : {"orchgate:g1", "q1"}) {
    auto refused = server_->questions->answer(session.item.id, question_id, "yes", agent);
    ASSERT_FALSE(refused) << question_id;
    EXPECT_EQ(refused.error().code(), "delegation_approval_required") << question_id;
    EXPECT_EQ(refused.error().status, 403);
  }
  auto pending = server_->questions->ids_for_work_item(session.item.id);
  EXPECT_EQ(pending.size(), 2u);

  // The user answering the same question succeeds.
  auto answered = respond_question(state_, {{"workItemId", id}, {"questionId", "q1"}, {"answer", "dev"}});
  ASSERT_TRUE(answered) << answered.error().to_json();
  EXPECT_EQ(reply.get().body, R"({"answer":"dev"})");
}

}  // namespace
}  // namespace tavrin::desktop::ipc
