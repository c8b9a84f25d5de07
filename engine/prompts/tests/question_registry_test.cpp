// The registry of pending questions: what it keeps of a question, how a
// second registration under one id replaces the first, and the order in
// which snapshots and removals visit loopback and adapter questions.

#include <gtest/gtest.h>

#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::prompts {
namespace {

using namespace std::chrono_literals;

class QuestionRegistryTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    questions_ = std::make_shared<QuestionState>(ctx_, std::make_shared<PendingPromptCounter>());
  }

  core::OneShotReceiver<std::string> ask(const core::WorkItemFull& w, std::string id, std::string text) {
    core::QuestionPayload payload;
    payload.question_id = id;
    payload.text = std::move(text);
    auto receiver = questions_->register_question(w.id, std::move(id), payload);
    EXPECT_TRUE(receiver) << receiver.error();
    return std::move(*receiver);
  }

  void adapter_question(const core::WorkItemFull& w, std::string id) {
    AdapterQuestion question;
    question.request_id = "7";
    question.work_item_id = w.id;
    question.text = "adapter " + id;
    questions_->register_adapter_question(std::move(id), std::move(question));
  }

  std::vector<std::string> snapshot_ids(const std::optional<core::Uuid>& filter) const {
    std::vector<std::string> ids;
    for (const auto& info : questions_->pending_snapshot(filter)) ids.push_back(info.question_id);
    return ids;
  }

  std::shared_ptr<QuestionState> questions_;
};

TEST_F(QuestionRegistryTest, TheKeptTextIsCutAt256BytesOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t kept;
  };
  const Case cases[] = {
      {"exactly 256", std::string(256, 'a'), 256},
      {"257 ASCII", std::string(257, 'a'), 256},
      {"two-byte character across the cut", std::string(255, 'a') + "\xC3\xA9", 255},
  };
  const auto w = session();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "q" + std::to_string(n++);
    auto receiver = ask(w, id, c.text);
    for (const auto& info : questions_->pending_snapshot(w.id)) {
      if (info.question_id != id) continue;
      EXPECT_EQ(info.text, c.text.substr(0, c.kept));
      ASSERT_TRUE(info.prompt_row);
      EXPECT_EQ((**info.prompt_row).at("type"), "prompt_pending");
      EXPECT_EQ((**info.prompt_row).at("sequence"), info.row_sequence);
    }
  }
}

TEST_F(QuestionRegistryTest, ASecondRegistrationReplacesTheFirstAndClosesItsChannel) {
  const auto w = session();
  auto first = ask(w, "q1", "Which branch?");
  auto second = ask(w, "q1", "Which branch, really?");
  EXPECT_FALSE(first.recv_for(1s));
  EXPECT_EQ(snapshot_ids(w.id), std::vector<std::string>{"q1"});
  EXPECT_EQ(questions_->pending_snapshot(w.id)[0].text, "Which branch, really?");
}

TEST_F(QuestionRegistryTest, SnapshotsAndRemovalsVisitLoopbackQuestionsFirst) {
  const auto w = session();
  const auto other = session();
  auto asked = ask(w, "q1", "loopback");
  adapter_question(w, "a1");
  auto elsewhere = ask(other, "q2", "other session");

  EXPECT_EQ(snapshot_ids(w.id), (std::vector<std::string>{"q1", "a1"}));
  EXPECT_EQ(snapshot_ids(std::nullopt).size(), 3u);
  EXPECT_EQ(questions_->ids_for_work_item(w.id), std::vector<std::string>{"q1"});

  // The same id in both maps: the loopback question goes first.
  adapter_question(w, "q1");
  EXPECT_TRUE(questions_->remove(w.id, "q1"));
  EXPECT_FALSE(asked.recv_for(1s));
  EXPECT_EQ(snapshot_ids(w.id), (std::vector<std::string>{"a1", "q1"}));
  EXPECT_TRUE(questions_->remove(w.id, "q1"));
  EXPECT_FALSE(questions_->remove(w.id, "q1"));
  // Another session's question is not reachable through this one.
  EXPECT_FALSE(questions_->remove(w.id, "q2"));
  EXPECT_EQ(snapshot_ids(other.id), std::vector<std::string>{"q2"});
}

}  // namespace
}  // namespace tavrin::engine::prompts
