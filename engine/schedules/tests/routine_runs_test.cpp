#include "engine/schedules/routine_runs.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/dispatcher.hpp"

namespace tavrin::engine::schedules {
namespace {

class NullSink : public EventSink {
 public:
  Result<void, EmitError> emit(EngineEvent) override { return {}; }
};

class RoutineRunsTest : public ::testing::Test {
 protected:
  RoutineRunsTest() {
    auto [sender, receiver] = core::unbounded_channel<RoutineRunTransition>();
    queue_ = std::move(receiver);
    observer_ = std::make_shared<RoutineRunObserver>(store_, &runtime_, [this, sender](core::Runtime&) {
      ++workers_started_;
      return sender;
    });
    dispatcher_.routine_runs.set(observer_);
    item_.id = core::Uuid::new_v4();
    item_.name = "  Nightly report \n";
    item_.kind = core::InteractiveKind{core::AgentBinding{"claude-code", "/root/sessions/s.jsonl", {}}};
  }

  void open(RoutineRunStatus status, core::SystemTime updated_at = core::now() - std::chrono::seconds(10)) {
    std::unique_lock lock(store_->open_runs().mutex);
    store_->open_runs().runs[item_.id] = OpenRoutineRun{"sched-1", "run-1", updated_at, updated_at, status};
  }

  std::optional<OpenRoutineRun> entry() {
    std::shared_lock lock(store_->open_runs().mutex);
    auto found = store_->open_runs().runs.find(item_.id);
    if (found == store_->open_runs().runs.end()) return std::nullopt;
    return found->second;
  }

  void update(core::WorkItemStatus status) {
    item_.status = status;
    ASSERT_TRUE(dispatcher_.dispatch(WorkItemUpdated{item_}));
  }

  std::vector<RoutineRunTransition> sent() {
    std::vector<RoutineRunTransition> out;
    while (auto transition = queue_.try_recv()) out.push_back(std::move(*transition));
    return out;
  }

  core::Runtime runtime_{core::Runtime::Options{.io_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<engine::schedules::ScheduleRunStore> store_ =
      std::make_shared<engine::schedules::ScheduleRunStore>("/nowhere");
  core::Receiver<RoutineRunTransition> queue_;
  int workers_started_ = 0;
  std::shared_ptr<RoutineRunObserver> observer_;
  Dispatcher dispatcher_{std::make_shared<NullSink>(), std::nullopt};
  core::WorkItemFull item_;
};

TEST_F(RoutineRunsTest, TransitionTableFromLaunchingAndRunning) {
  struct Case {
    RoutineRunStatus run;
    core::WorkItemStatus session;
    std::optional<RoutineRunStatus> expected;
  };
  const Case cases[] = {
      {RoutineRunStatus::Launching, core::WorkItemStatus::Stopped, std::nullopt},
      {RoutineRunStatus::Launching, core::WorkItemStatus::Ready, RoutineRunStatus::Succeeded},
      {RoutineRunStatus::Launching, core::WorkItemStatus::Running, RoutineRunStatus::Running},
      {RoutineRunStatus::Launching, core::WorkItemStatus::Waiting, RoutineRunStatus::Running},
      {RoutineRunStatus::Launching, core::WorkItemStatus::Completed, RoutineRunStatus::Succeeded},
      {RoutineRunStatus::Launching, core::WorkItemStatus::Failed, RoutineRunStatus::Failed},
      {RoutineRunStatus::Launching, core::WorkItemStatus::Paused, RoutineRunStatus::Running},
      {RoutineRunStatus::Launching, core::WorkItemStatus::Interrupted, RoutineRunStatus::Stopped},
      {RoutineRunStatus::Running, core::WorkItemStatus::Stopped, RoutineRunStatus::Stopped},
      {RoutineRunStatus::Running, core::WorkItemStatus::Ready, RoutineRunStatus::Succeeded},
      {RoutineRunStatus::Running, core::WorkItemStatus::Running, std::nullopt},
      {RoutineRunStatus::Running, core::WorkItemStatus::Waiting, std::nullopt},
      {RoutineRunStatus::Running, core::WorkItemStatus::Completed, RoutineRunStatus::Succeeded},
      {RoutineRunStatus::Running, core::WorkItemStatus::Failed, RoutineRunStatus::Failed},
      {RoutineRunStatus::Running, core::WorkItemStatus::Paused, std::nullopt},
      {RoutineRunStatus::Running, core::WorkItemStatus::Interrupted, RoutineRunStatus::Stopped},
      {RoutineRunStatus::Succeeded, core::WorkItemStatus::Failed, std::nullopt},
  };
  for (const Case& c : cases) {
    const core::SystemTime updated_at = core::now() - std::chrono::seconds(10);
    open(c.run, updated_at);
    update(c.session);
    auto transitions = sent();
    const std::string label =
        std::string(routine_run_status_name(c.run)) + " + " + std::string(core::status_name(c.session));
    if (!c.expected) {
      EXPECT_TRUE(transitions.empty()) << label;
      EXPECT_EQ(entry()->status, c.run) << label;
      continue;
    }
    ASSERT_EQ(transitions.size(), 1u) << label;
    const RoutineRunTransition& t = transitions[0];
    EXPECT_EQ(t.status, *c.expected) << label;
    EXPECT_EQ(t.previous_status, c.run);
    EXPECT_EQ(t.previous_updated_at, updated_at);
    EXPECT_GT(t.transition_at, updated_at);
    EXPECT_EQ(t.work_item_id, item_.id);
    EXPECT_EQ(t.schedule_id, "sched-1");
    EXPECT_EQ(t.run_id, "run-1");
    EXPECT_TRUE(t.announce);
    EXPECT_TRUE(t.warnings.empty());
    EXPECT_FALSE(t.summary);
    EXPECT_EQ(t.session_name, "Nightly report");
    EXPECT_EQ(t.session_path, "/root/sessions/s.jsonl");
    if (*c.expected == RoutineRunStatus::Running) {
      EXPECT_FALSE(t.finished);
      EXPECT_EQ(entry()->status, RoutineRunStatus::Running);
      EXPECT_EQ(entry()->updated_at, t.transition_at);
    } else {
      EXPECT_TRUE(t.finished);
      EXPECT_FALSE(entry()) << label;
    }
  }
  EXPECT_EQ(workers_started_, 1);
}

TEST_F(RoutineRunsTest, OnlyFailuresCarryTheSessionError) {
  item_.error = "exit 1";
  item_.name = " \t ";
  open(RoutineRunStatus::Running);
  update(core::WorkItemStatus::Failed);
  open(RoutineRunStatus::Running);
  update(core::WorkItemStatus::Completed);
  open(RoutineRunStatus::Running);
  update(core::WorkItemStatus::Stopped);
  auto transitions = sent();
  ASSERT_EQ(transitions.size(), 3u);
  EXPECT_EQ(transitions[0].error, "exit 1");
  EXPECT_FALSE(transitions[1].error);
  EXPECT_FALSE(transitions[2].error);
  EXPECT_FALSE(transitions[0].session_name) << "a blank name gives none";
}

TEST_F(RoutineRunsTest, TransitionTimesIncreaseEvenWhenTheClockStepsBack) {
  const core::SystemTime future = core::now() + std::chrono::hours(1);
  open(RoutineRunStatus::Launching, future);
  item_.last_active_at = core::now() - std::chrono::minutes(5);
  update(core::WorkItemStatus::Running);
  update(core::WorkItemStatus::Completed);
  auto transitions = sent();
  ASSERT_EQ(transitions.size(), 2u);
  EXPECT_EQ(transitions[0].transition_at, future + std::chrono::milliseconds(1));
  EXPECT_EQ(transitions[1].transition_at, future + std::chrono::milliseconds(2));
  EXPECT_EQ(transitions[1].previous_updated_at, transitions[0].transition_at);
  EXPECT_EQ(transitions[0].last_activity_at, *item_.last_active_at);
}

TEST_F(RoutineRunsTest, ArchivingClosesAnOpenRunWithAWarning) {
  ASSERT_TRUE(dispatcher_.dispatch(WorkItemArchived{item_.id}));
  EXPECT_TRUE(sent().empty());

  open(RoutineRunStatus::Running);
  const core::SystemTime before = core::now();
  ASSERT_TRUE(dispatcher_.dispatch(WorkItemArchived{item_.id}));
  auto transitions = sent();
  ASSERT_EQ(transitions.size(), 1u);
  const RoutineRunTransition& t = transitions[0];
  EXPECT_EQ(t.status, RoutineRunStatus::Stopped);
  EXPECT_EQ(t.previous_status, RoutineRunStatus::Running);
  EXPECT_TRUE(t.finished);
  EXPECT_EQ(t.warnings, std::vector<std::string>{"session archived while the run was open"});
  EXPECT_FALSE(t.error);
  EXPECT_FALSE(t.session_name);
  EXPECT_FALSE(t.session_path);
  EXPECT_GE(t.last_activity_at, before);
  EXPECT_FALSE(entry());
}

TEST_F(RoutineRunsTest, OtherEventsChangeNothing) {
  open(RoutineRunStatus::Launching);
  ASSERT_TRUE(dispatcher_.dispatch(WorkItemCreated{item_}));
  ASSERT_TRUE(dispatcher_.dispatch(SessionEvent{SessionEventKind::Message, item_.id, {}}));
  item_.status = core::WorkItemStatus::Failed;
  Dispatcher without_slot(std::make_shared<NullSink>(), std::nullopt);
  ASSERT_TRUE(without_slot.dispatch(WorkItemUpdated{item_}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(entry()->status, RoutineRunStatus::Launching);
  EXPECT_EQ(workers_started_, 0);
}

TEST_F(RoutineRunsTest, AStoppedWorkerLeavesTheEntryForALaterAttempt) {
  queue_.close();
  open(RoutineRunStatus::Running);
  log::ScopedCapture capture;
  update(core::WorkItemStatus::Completed);
  ASSERT_TRUE(dispatcher_.dispatch(WorkItemArchived{item_.id}));
  EXPECT_TRUE(capture.contains(log::Level::Error, "failed to enqueue routine run status transition for " +
                                                      item_.id.to_string() +
                                                      ": routine run transition worker stopped"));
  EXPECT_TRUE(capture.contains(log::Level::Error, "failed to enqueue archived routine run close for " +
                                                      item_.id.to_string() +
                                                      ": routine run transition worker stopped"));
  EXPECT_EQ(entry()->status, RoutineRunStatus::Running);
}

TEST(RoutineRunObserver, WithoutARuntimeNothingIsLookedUp) {
  auto store = std::make_shared<engine::schedules::ScheduleRunStore>("/nowhere");
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.status = core::WorkItemStatus::Completed;
  store->open_runs().runs[item.id] = OpenRoutineRun{"s", "r", {}, {}, RoutineRunStatus::Running};
  RoutineRunObserver observer(store, nullptr);
  log::ScopedCapture capture;
  observer.enqueue_transition(WorkItemUpdated{item});
  EXPECT_TRUE(capture.contains(log::Level::Error, "failed to enqueue routine run status transition for " +
                                                      item.id.to_string() +
                                                      ": routine run transition runtime unavailable: "));
  EXPECT_EQ(store->open_runs().runs.size(), 1u);
}

TEST(ScheduleRunStore, WorkerLogsEachTransitionItCannotWrite) {
  core::Runtime runtime(core::Runtime::Options{.io_threads = 1, .blocking_threads = 1});
  auto store = std::make_shared<engine::schedules::ScheduleRunStore>("/nowhere");
  log::ScopedCapture capture;
  {
    auto queue = engine::schedules::ScheduleRunStore::start_transition_worker(store, runtime);
    RoutineRunTransition transition;
    transition.schedule_id = "sched-9";
    transition.run_id = "run-9";
    ASSERT_TRUE(queue.try_send(transition));
  }
  const std::string expected =
      "failed to write routine run transition: schedule=sched-9 run=run-9 error=routine run records are not "
      "available";
  for (int i = 0; i < 500 && !capture.contains(log::Level::Warn, expected); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(capture.contains(log::Level::Warn, expected));
}

}  // namespace
}  // namespace tavrin::engine::schedules
