#pragma once

// Scheduled sessions: the schedule list of the data root's schedules file,
// the start-up catch-up of overdue schedules and the periodic check. Reading
// and firing schedules come with the schedules subsystem; a host built now
// holds a service with an empty list, and says once that a schedules file it
// finds is not read.

#include <cstddef>
#include <filesystem>
#include <mutex>

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::schedules {

class ScheduleService {
 public:
  /// Replaces the list with the one of `path`; a missing file leaves it empty.
  void reload_schedules(const std::filesystem::path& path);
  /// The number of schedules held.
  std::size_t schedule_count() const;

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
};

/// Settles open routine runs, fires the overdue enabled schedules one at a
/// time and starts the periodic check. The list is empty in this build, so
/// nothing is overdue and there is nothing to check.
void startup_catch_up(ScheduleService& service, AppContext& ctx);

}  // namespace tavrin::engine::schedules
