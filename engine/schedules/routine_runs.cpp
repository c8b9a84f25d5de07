#include "engine/schedules/routine_runs.hpp"

#include <optional>

#include "core/log.hpp"
#include "core/text.hpp"

namespace tavrin::engine::schedules {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::dispatcher";
constexpr std::string_view kWorkerStopped = "routine run transition worker stopped";

// The run's next status for the session's new status, or nullopt for none.
std::optional<RoutineRunStatus> next_status(core::WorkItemStatus session, RoutineRunStatus run) {
  const bool launching = run == RoutineRunStatus::Launching;
  switch (session) {
    case core::WorkItemStatus::Stopped:
      // A run stopped before it launched may still launch.
      return launching ? std::nullopt : std::optional(RoutineRunStatus::Stopped);
    case core::WorkItemStatus::Ready:
    case core::WorkItemStatus::Completed:
      return RoutineRunStatus::Succeeded;
    case core::WorkItemStatus::Running:
    case core::WorkItemStatus::Waiting:
    case core::WorkItemStatus::Paused:
      return launching ? std::optional(RoutineRunStatus::Running) : std::nullopt;
    case core::WorkItemStatus::Failed:
      return RoutineRunStatus::Failed;
    case core::WorkItemStatus::Interrupted:
      return RoutineRunStatus::Stopped;
  }
  return std::nullopt;
}

bool is_finished(RoutineRunStatus status) {
  return status == RoutineRunStatus::Succeeded || status == RoutineRunStatus::Failed ||
         status == RoutineRunStatus::Stopped;
}

// Transition times of one run increase strictly, even when the clock steps back.
core::SystemTime transition_time(core::SystemTime now, const OpenRoutineRun& run) {
  const core::SystemTime after_last = run.updated_at + std::chrono::milliseconds(1);
  return now > after_last ? now : after_last;
}

}  // namespace

RoutineRunObserver::RoutineRunObserver(std::shared_ptr<engine::schedules::ScheduleRunStore> store,
                                       core::Runtime* runtime, StartWorker start_worker)
    : store_(std::move(store)), runtime_(runtime), start_worker_(std::move(start_worker)) {
  if (!start_worker_) {
    start_worker_ = [store = store_](core::Runtime& runtime) {
      return engine::schedules::ScheduleRunStore::start_transition_worker(store, runtime);
    };
  }
}

void RoutineRunObserver::enqueue_transition(const EngineEvent& event) {
  if (const core::WorkItemFull* item = event.updated_work_item()) {
    on_updated(*item);
  } else if (const core::Uuid* id = event.archived_work_item_id()) {
    on_archived(*id);
  }
}

core::Sender<RoutineRunTransition>* RoutineRunObserver::worker(std::string& failure) {
  if (!runtime_) {
    failure = "routine run transition runtime unavailable: no runtime is running";
    return nullptr;
  }
  if (runtime_->is_shut_down()) {
    failure = "routine run transition runtime unavailable: the runtime has shut down";
    return nullptr;
  }
  std::call_once(worker_started_, [this] { worker_ = start_worker_(*runtime_); });
  return &worker_;
}

void RoutineRunObserver::on_updated(const core::WorkItemFull& item) {
  const core::SystemTime now = core::now();
  std::optional<std::string> session_path = item.session_path();
  std::string failure;
  core::Sender<RoutineRunTransition>* queue = worker(failure);
  if (!queue) {
    log::error(kTarget, "failed to enqueue routine run status transition for {}: {}", item.id.to_string(),
               failure);
    return;
  }

  std::unique_lock lock(store_->open_runs().mutex);
  auto& runs = store_->open_runs().runs;
  auto entry = runs.find(item.id);
  if (entry == runs.end()) return;
  OpenRoutineRun& run = entry->second;
  if (run.status != RoutineRunStatus::Launching && run.status != RoutineRunStatus::Running) return;
  const std::optional<RoutineRunStatus> status = next_status(item.status, run.status);
  if (!status) return;

  RoutineRunTransition transition;
  transition.schedule_id = run.schedule_id;
  transition.run_id = run.run_id;
  transition.work_item_id = item.id;
  transition.started_at = run.started_at;
  transition.previous_updated_at = run.updated_at;
  transition.transition_at = transition_time(now, run);
  transition.finished = is_finished(*status);
  transition.previous_status = run.status;
  transition.status = *status;
  if (*status == RoutineRunStatus::Failed) transition.error = item.error;
  std::string_view name = core::trim(item.name);
  if (!name.empty()) transition.session_name = std::string(name);
  transition.last_activity_at = item.last_active_at.value_or(now);
  transition.session_path = std::move(session_path);

  const core::SystemTime transition_at = transition.transition_at;
  if (!queue->try_send(std::move(transition))) {
    lock.unlock();
    log::error(kTarget, "failed to enqueue routine run status transition for {}: {}", item.id.to_string(),
               kWorkerStopped);
    return;
  }
  if (is_finished(*status)) {
    runs.erase(entry);
  } else {
    run.status = *status;
    run.updated_at = transition_at;
  }
}

void RoutineRunObserver::on_archived(const core::Uuid& work_item_id) {
  const core::SystemTime now = core::now();
  std::string failure;
  core::Sender<RoutineRunTransition>* queue = worker(failure);
  if (!queue) {
    log::error(kTarget, "failed to enqueue archived routine run close for {}: {}", work_item_id.to_string(),
               failure);
    return;
  }

  std::unique_lock lock(store_->open_runs().mutex);
  auto& runs = store_->open_runs().runs;
  auto entry = runs.find(work_item_id);
  if (entry == runs.end()) return;
  const OpenRoutineRun& run = entry->second;

  RoutineRunTransition transition;
  transition.schedule_id = run.schedule_id;
  transition.run_id = run.run_id;
  transition.work_item_id = work_item_id;
  transition.started_at = run.started_at;
  transition.previous_updated_at = run.updated_at;
  transition.transition_at = transition_time(now, run);
  transition.finished = true;
  transition.previous_status = run.status;
  transition.status = RoutineRunStatus::Stopped;
  transition.warnings.emplace_back("session archived while the run was open");
  transition.last_activity_at = now;

  if (!queue->try_send(std::move(transition))) {
    lock.unlock();
    log::error(kTarget, "failed to enqueue archived routine run close for {}: {}", work_item_id.to_string(),
               kWorkerStopped);
    return;
  }
  runs.erase(entry);
}

}  // namespace tavrin::engine::schedules
