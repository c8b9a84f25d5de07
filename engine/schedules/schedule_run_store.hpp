#pragma once

// The records of routine runs: one firing of a schedule each. The store keeps
// the table of runs still open per work item, which the routine-run observer
// moves on as the run's session works and ends, and the worker that writes
// each transition into the run's record.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::schedules {

/// A routine run's status, in the order of its tags 0 to 5.
enum class RoutineRunStatus { Launching, Running, Succeeded, Failed, Stopped, Unknown };
/// "launching", "running", "succeeded", "failed", "stopped" or "unknown".
std::string_view routine_run_status_name(RoutineRunStatus status);

/// A run that has not finished yet, keyed by its work item.
struct OpenRoutineRun {
  std::string schedule_id;
  std::string run_id;
  core::SystemTime started_at{};
  /// Time of the run's last transition.
  core::SystemTime updated_at{};
  /// Launching or running while the run is open.
  RoutineRunStatus status = RoutineRunStatus::Launching;
  friend bool operator==(const OpenRoutineRun&, const OpenRoutineRun&) = default;
};

/// One status change of a run, as the worker writes it into the run's record.
struct RoutineRunTransition {
  std::string schedule_id;
  std::string run_id;
  core::Uuid work_item_id;
  core::SystemTime started_at{};
  core::SystemTime previous_updated_at{};
  core::SystemTime transition_at{};
  /// True for succeeded, failed and stopped.
  bool finished = false;
  RoutineRunStatus previous_status = RoutineRunStatus::Launching;
  RoutineRunStatus status = RoutineRunStatus::Launching;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  std::optional<std::string> summary;
  std::optional<std::string> session_name;
  core::SystemTime last_activity_at{};
  std::optional<std::string> session_path;
  /// Whether the worker announces the change once written.
  bool announce = true;
  friend bool operator==(const RoutineRunTransition&, const RoutineRunTransition&) = default;
};

class ScheduleRunStore {
 public:
  /// The open runs by work item, under their reader-writer lock.
  struct OpenRuns {
    std::shared_mutex mutex;
    std::unordered_map<core::Uuid, OpenRoutineRun> runs;
  };

  /// A store over the `schedule-runs` folder; nothing is read yet.
  explicit ScheduleRunStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ScheduleRunStore(const ScheduleRunStore&) = delete;
  ScheduleRunStore& operator=(const ScheduleRunStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  /// The table of open runs.
  OpenRuns& open_runs() { return open_runs_; }

  /// Writes one transition into its run's record. Fails with a text; run
  /// records cannot be written yet, so every call fails with
  /// "routine run records are not available".
  Result<void, std::string> write_transition(const RoutineRunTransition& transition);

  /// Starts the worker that writes transitions in the order they arrive, on
  /// `runtime`, and returns the sending end of its unbounded queue. A failed
  /// write is logged "failed to write routine run transition: schedule={}
  /// run={} error={}" and the worker goes on; it ends when every sender is
  /// gone or the runtime shuts down.
  static core::Sender<RoutineRunTransition> start_transition_worker(std::shared_ptr<ScheduleRunStore> store,
                                                                    core::Runtime& runtime);

 private:
  std::filesystem::path dir_;
  OpenRuns open_runs_;
};

}  // namespace tavrin::engine::schedules
