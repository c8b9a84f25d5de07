// The relay's view of a session's open prompts: one whole frame per
// snapshot, lists in a fixed order, stamped without advancing the sequence.

#include "engine/prompts/pending_actions_snapshot.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/prompts/adapter_prompts.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/testing/fake_relay.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::prompts {
namespace {

class PendingActionsSnapshotTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ctx_->relay_connection = relay_.connection();
    auto counter = std::make_shared<PendingPromptCounter>();
    permissions_ = std::make_shared<PermissionState>(ctx_, counter);
    questions_ = std::make_shared<QuestionState>(ctx_, counter);
  }

  void broadcast(const core::Uuid& id) {
    broadcast_pending_actions_snapshot(*ctx_, permissions_.get(), questions_.get(), id);
  }

  testing::FakeRelay relay_;
  std::shared_ptr<PermissionState> permissions_;
  std::shared_ptr<QuestionState> questions_;
};

TEST_F(PendingActionsSnapshotTest, EveryKindOfPromptIsListedInItsPlace) {
  const auto w = session(core::WorkItemStatus::Running);
  const auto other = session(core::WorkItemStatus::Running);
  ASSERT_TRUE(writer_for(w)->append(build_native_plan_prompt_row("p1", "the plan")));
  for (const auto* item : {&w, &other}) {
    McpPermissionRequest request{"r1", item->id.to_string(), "Bash", "ls", std::nullopt};
    ASSERT_TRUE(permissions_->register_pending_permission(item->id, request));
    AdapterApproval approval;
    approval.request_id = "900";
    approval.work_item_id = item->id;
    permissions_->register_adapter_approval(item == &w ? "c1" : "c9", std::move(approval));
  }
  core::QuestionPayload question;
  question.question_id = "q1";
  question.text = "Which branch?";
  ASSERT_TRUE(questions_->register_question(w.id, "q1", question));

  const std::uint64_t sequence = ctx_->sequence_manager->current_sequence(w.id.to_string());
  broadcast(w.id);
  broadcast(w.id);
  const std::string expected =
      R"({"type":"pending_actions_snapshot","session_id":")" + w.id.to_string() + R"(","sequence":)" +
      std::to_string(sequence) +
      R"(,"context_generation":0,"prompt_ids":["r1","c1","q1","p1"],"permission_ids":["r1","c1"],)"
      R"("question_ids":["q1"],"plan_ids":["p1"]})";
  // Sending does not advance the sequence: both frames are the same.
  EXPECT_EQ(relay_.frames(), (std::vector<std::string>{expected, expected}));
}

TEST_F(PendingActionsSnapshotTest, SessionsWithoutAnAgentOrARecordGetNoFrame) {
  ASSERT_TRUE(log::init({.filter = "debug", .to_stderr = false}));
  struct Case {
    std::string name;
    std::function<core::Uuid()> make;
    std::string warning;
  };
  const Case cases[] = {
      {"missing work item", [] { return core::Uuid::new_v4(); },
       "Skipped pending_actions_snapshot for missing work item "},
      {"not agent-backed",
       [&] {
         core::WorkItemFull w = item("automated");
         w.kind = core::AutomatedKind{core::Uuid::new_v4(), "nightly", 0, 1};
         EXPECT_TRUE(ctx_->work_items->save(w));
         return w.id;
       },
       "Skipped pending_actions_snapshot for non-agent work item "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture capture;
    const core::Uuid id = c.make();
    broadcast(id);
    EXPECT_TRUE(capture.contains(log::Level::Warn, c.warning + id.to_string()));
    EXPECT_TRUE(relay_.frames().empty());
  }
}

TEST_F(PendingActionsSnapshotTest, WithTheRelayDownTheFrameIsDroppedQuietly) {
  ASSERT_TRUE(log::init({.filter = "debug", .to_stderr = false}));
  const auto w = session(core::WorkItemStatus::Running);
  relay_.connection()->connection.reset_state();
  log::ScopedCapture capture;
  broadcast(w.id);
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "Skipped pending_actions_snapshot after resolution: No raw sender available"));
  EXPECT_FALSE(capture.contains(log::Level::Warn, "pending_actions_snapshot"));
}

}  // namespace
}  // namespace tavrin::engine::prompts
