#include "engine/sessions/launch/launch_request.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using S = core::WorkItemStatus;

TEST(LaunchStatus, TransitionTable) {
  const std::vector<S> all = {S::Stopped,   S::Ready,  S::Running, S::Waiting,
                              S::Completed, S::Failed, S::Paused,  S::Interrupted};
  const std::map<S, std::set<S>> allowed = {
      {S::Stopped, {S::Ready, S::Running}},
      {S::Ready, {S::Stopped, S::Running, S::Failed}},
      {S::Running, {S::Stopped, S::Ready, S::Waiting, S::Completed, S::Failed, S::Paused}},
      {S::Waiting, {S::Stopped, S::Ready, S::Running, S::Paused}},
      {S::Completed, {S::Running}},
      {S::Failed, {S::Stopped, S::Ready, S::Running}},
      {S::Paused, {S::Stopped, S::Running}},
      {S::Interrupted, {S::Stopped, S::Running}},
  };
  for (S from : all) {
    for (S to : all) {
      const bool expected = from == to || allowed.at(from).contains(to);
      EXPECT_EQ(is_status_transition_allowed(from, to), expected)
          << core::status_name(from) << " -> " << core::status_name(to);
    }
  }
}

TEST(LaunchStatus, TargetIsReadyOnlyForAResumeWithoutMessageOfAStoppedOrFailedSession) {
  LaunchRequest resume;
  resume.intent = LaunchIntent::Resume;
  EXPECT_EQ(launch_target_status(resume, S::Stopped), S::Ready);
  EXPECT_EQ(launch_target_status(resume, S::Failed), S::Ready);
  EXPECT_EQ(launch_target_status(resume, S::Paused), S::Running);
  resume.message = "go on";
  EXPECT_EQ(launch_target_status(resume, S::Stopped), S::Running);
  LaunchRequest warm;
  warm.intent = LaunchIntent::WarmResume;
  EXPECT_EQ(launch_target_status(warm, S::Stopped), S::Running);
  EXPECT_EQ(telemetry_name(LaunchIntent::ResumeWithMessage), "resume_with_message");
}

class LaunchFailureTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }
};

TEST_F(LaunchFailureTest, MarkSessionFailedSavesAndPublishesTheFailure) {
  core::WorkItemFull w = item("s", "", S::Running);
  ctx_->persist_work_item(w);
  mark_session_failed(*ctx_, w.id, "Unknown agent: nope");

  auto stored = ctx_->work_items->get(w.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, S::Failed);
  EXPECT_EQ(stored->error, "Unknown agent: nope");
  EXPECT_TRUE(stored->last_active_at);
  const auto updates = sink_->updated_items();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].status, S::Failed);
}

TEST_F(LaunchFailureTest, MarkSessionFailedOfAMissingWorkItemDoesNothing) {
  mark_session_failed(*ctx_, core::Uuid::new_v4(), "x");
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(LaunchFailureTest, ErrorRowIsPublishedNotWritten) {
  core::WorkItemFull w = item("s", "", S::Running);
  ctx_->persist_work_item(w);
  publish_session_error_row(*ctx_, w.id, "Failed to start session: boom", "session_start_failed");
  const auto events = sink_->events();
  ASSERT_EQ(events.size(), 1u);
  const SessionEvent* event = events[0].session();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->work_item_id, w.id);
  const nlohmann::json& row = *event->message;
  EXPECT_EQ(row["type"], "error");
  EXPECT_EQ(row["content"], nlohmann::json({{"message", "Failed to start session: boom"},
                                            {"code", "session_start_failed"},
                                            {"recoverable", false}}));
  EXPECT_FALSE(row.contains("sequence"));
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
