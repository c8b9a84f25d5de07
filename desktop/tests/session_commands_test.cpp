#include "desktop/ipc/session_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "desktop/tests/support/desktop_context.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::desktop::ipc {
namespace {

class SessionCommandsTest : public ::testing::Test {
 protected:
  core::WorkItemFull stored_session() {
    core::WorkItemFull w;
    w.id = core::Uuid::new_v4();
    w.name = "session";
    w.status = core::WorkItemStatus::Waiting;
    w.project_id = core::Uuid::new_v4();
    w.created_at = core::now();
    w.kind = core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}};
    w.reasoning_effort = "medium";
    env_.context->persist_work_item(w);
    return w;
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

}  // namespace
}  // namespace tavrin::desktop::ipc
