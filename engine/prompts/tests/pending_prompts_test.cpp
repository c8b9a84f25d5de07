// Open prompts per session: the first one opened sends the session to
// waiting, the last one settled sends it back to running, and a session that
// has moved on meanwhile keeps its status.

#include "engine/prompts/pending_prompts.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::prompts {
namespace {

using core::WorkItemStatus;

TEST(PendingPromptCounter, OnlyTheFirstOpenAndTheLastSettleAnswerTrue) {
  // Each step: '+' opens a prompt, '-' settles one; the answer expected, and the count after.
  struct Step {
    char op;
    bool answer;
    std::uint64_t count;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one prompt", {{'+', true, 1}, {'-', true, 0}}},
      {"two prompts in turn", {{'+', true, 1}, {'+', false, 2}, {'-', false, 1}, {'-', true, 0}}},
      {"settle without an open prompt", {{'-', true, 0}, {'-', true, 0}, {'+', true, 1}}},
      {"more settled than opened", {{'+', true, 1}, {'-', true, 0}, {'-', true, 0}, {'+', true, 1}}},
      {"reopened after the last", {{'+', true, 1}, {'+', false, 2}, {'-', false, 1}, {'+', false, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingPromptCounter counter;
    const auto id = core::Uuid::new_v4();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const bool answer = step.op == '+' ? counter.increment(id) : counter.decrement(id);
      EXPECT_EQ(answer, step.answer) << "step " << i;
      EXPECT_EQ(counter.count(id), step.count) << "step " << i;
    }
  }
}

TEST(PendingPromptCounter, SessionsAreCountedApart) {
  PendingPromptCounter counter;
  const auto a = core::Uuid::new_v4();
  const auto b = core::Uuid::new_v4();
  EXPECT_TRUE(counter.increment(a));
  EXPECT_TRUE(counter.increment(b));
  EXPECT_FALSE(counter.increment(a));
  EXPECT_TRUE(counter.decrement(b));
  EXPECT_EQ(counter.count(a), 2u);
  EXPECT_EQ(counter.count(b), 0u);
}

TEST(PendingPromptCounter, ConcurrentOpensHaveExactlyOneFirstAndSettlesOneLast) {
  PendingPromptCounter counter;
  const auto id = core::Uuid::new_v4();
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::atomic<int> firsts{0};
  std::atomic<int> lasts{0};
  auto run = [&](bool open) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          if (open ? counter.increment(id) : counter.decrement(id)) (open ? firsts : lasts)++;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };
  run(true);
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_EQ(counter.count(id), std::uint64_t{kThreads * kEach});
  run(false);
  EXPECT_EQ(lasts.load(), 1);
  EXPECT_EQ(counter.count(id), 0u);
}

class PendingPromptStatus : public testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  core::WorkItemFull stored_with(WorkItemStatus status) {
    auto w = item("prompted", {}, status);
    ctx_->persist_work_item(w);
    return w;
  }
  WorkItemStatus status_of(const core::WorkItemFull& w) { return ctx_->work_items->get(w.id)->status; }
  std::size_t updates() const { return sink_->updated_items().size(); }
};

TEST_F(PendingPromptStatus, TheFirstPromptWaitsOnlyFromRunningOrReady) {
  struct Case {
    WorkItemStatus before;
    WorkItemStatus after;
  };
  const std::vector<Case> cases = {
      {WorkItemStatus::Running, WorkItemStatus::Waiting},
      {WorkItemStatus::Ready, WorkItemStatus::Waiting},
      {WorkItemStatus::Waiting, WorkItemStatus::Waiting},
      {WorkItemStatus::Stopped, WorkItemStatus::Stopped},
      {WorkItemStatus::Completed, WorkItemStatus::Completed},
      {WorkItemStatus::Failed, WorkItemStatus::Failed},
      {WorkItemStatus::Paused, WorkItemStatus::Paused},
      {WorkItemStatus::Interrupted, WorkItemStatus::Interrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(core::status_name(c.before)));
    PendingPromptCounter counter;
    auto w = stored_with(c.before);
    const auto published = updates();
    open_prompt(*ctx_, counter, w.id);
    EXPECT_EQ(status_of(w), c.after);
    EXPECT_EQ(counter.count(w.id), 1u);
    // A change is published with the new status; no change publishes nothing.
    const auto items = sink_->updated_items();
    ASSERT_EQ(items.size(), published + (c.after != c.before ? 1 : 0));
    if (c.after != c.before) {
      EXPECT_EQ(items.back().status, c.after);
    }
    // The second prompt changes nothing.
    open_prompt(*ctx_, counter, w.id);
    EXPECT_EQ(updates(), items.size());
  }
}

TEST_F(PendingPromptStatus, TheLastSettledPromptResumesOnlyAWaitingSession) {
  PendingPromptCounter counter;
  auto w = stored_with(WorkItemStatus::Running);
  open_prompt(*ctx_, counter, w.id);
  open_prompt(*ctx_, counter, w.id);
  ASSERT_EQ(status_of(w), WorkItemStatus::Waiting);
  settle_prompt(*ctx_, counter, w.id);
  EXPECT_EQ(status_of(w), WorkItemStatus::Waiting);
  const auto published = updates();
  settle_prompt(*ctx_, counter, w.id);
  EXPECT_EQ(status_of(w), WorkItemStatus::Running);
  ASSERT_EQ(updates(), published + 1);
  EXPECT_EQ(sink_->updated_items().back().status, WorkItemStatus::Running);

  // A settle for a session that never counted still resumes it from waiting.
  auto uncounted = stored_with(WorkItemStatus::Waiting);
  settle_prompt(*ctx_, counter, uncounted.id);
  EXPECT_EQ(status_of(uncounted), WorkItemStatus::Running);

  // A session that ended while it waited keeps its end.
  for (auto ended : {WorkItemStatus::Completed, WorkItemStatus::Stopped, WorkItemStatus::Ready}) {
    SCOPED_TRACE(std::string(core::status_name(ended)));
    PendingPromptCounter own;
    auto e = stored_with(WorkItemStatus::Running);
    open_prompt(*ctx_, own, e.id);
    auto moved = *ctx_->work_items->get(e.id);
    moved.status = ended;
    ctx_->persist_work_item(moved);
    const auto before = updates();
    settle_prompt(*ctx_, own, e.id);
    EXPECT_EQ(status_of(e), ended);
    EXPECT_EQ(updates(), before);
  }
}

TEST_F(PendingPromptStatus, AMissingWorkItemIsLeftAlone) {
  PendingPromptCounter counter;
  const auto missing = core::Uuid::new_v4();
  const auto before = updates();
  open_prompt(*ctx_, counter, missing);
  settle_prompt(*ctx_, counter, missing);
  EXPECT_EQ(updates(), before);
  EXPECT_FALSE(ctx_->work_items->get(missing));
}

}  // namespace
}  // namespace tavrin::engine::prompts
