#pragma once

// Routine-run transitions: the dispatcher shows every event to this observer,
// which moves the open routine run of a scheduled session along with the
// session (launching -> running -> succeeded, failed or stopped) and closes
// it when the session is archived. It only enqueues; the store's worker
// writes the records.

#include <functional>
#include <memory>
#include <mutex>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "engine/engine_event.hpp"
#include "engine/schedules/schedule_run_store.hpp"

namespace tavrin::engine::schedules {

class RoutineRunObserver {
 public:
  /// Starts the transition worker on the runtime and returns its queue.
  using StartWorker = std::function<core::Sender<engine::schedules::RoutineRunTransition>(core::Runtime&)>;

  /// An observer over `store`'s open runs. Transitions need `runtime` (it
  /// may be null, and must outlive the observer); the worker is started on
  /// it by the first transition, with `start_worker` or else the store's own.
  RoutineRunObserver(std::shared_ptr<engine::schedules::ScheduleRunStore> store, core::Runtime* runtime,
                     StartWorker start_worker = {});

  /// Acts on work-item updated and archived events; ignores every other
  /// event. Never fails and never waits: failures are logged under
  /// `tavrin_engine::dispatcher`.
  void enqueue_transition(const EngineEvent& event);

 private:
  // The worker's queue, started once; nullopt with the reason when no runtime runs.
  core::Sender<engine::schedules::RoutineRunTransition>* worker(std::string& failure);
  void on_updated(const core::WorkItemFull& item);
  void on_archived(const core::Uuid& work_item_id);

  std::shared_ptr<engine::schedules::ScheduleRunStore> store_;
  core::Runtime* runtime_;
  StartWorker start_worker_;
  std::once_flag worker_started_;
  core::Sender<engine::schedules::RoutineRunTransition> worker_;
};

}  // namespace tavrin::engine::schedules
