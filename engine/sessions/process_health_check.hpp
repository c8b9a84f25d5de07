#pragma once

// The periodic check of every live agent process: an entry whose process no
// longer exists is retired and its session moved to stopped, independently
// of that process's own reader.

#include <chrono>
#include <memory>

#include "engine/sessions/reader/spawned_task.hpp"
#include "engine/work_items/work_item_cache.hpp"

namespace tavrin::engine::work_items {
class WorkItemRepository;
}  // namespace tavrin::engine::work_items

namespace tavrin::engine {
class Dispatcher;
}  // namespace tavrin::engine

namespace tavrin::engine::assistants {
class AssistantWakeService;
}  // namespace tavrin::engine::assistants

namespace tavrin::engine::sessions {

class ProcessManager;

/// What the health check reaches.
struct HealthCheckServices {
  std::shared_ptr<ProcessManager> processes;
  std::shared_ptr<engine::work_items::WorkItemRepository> work_items;
  engine::work_items::SharedWorkItemCache work_item_cache;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<assistants::AssistantWakeService> wake_service;
};

/// How often the check runs.
inline constexpr std::chrono::seconds kHealthCheckPeriod{30};

/// One pass: tests every entry with signal 0 and retires the dead ones.
/// Returns how many sessions it moved to stopped.
std::size_t run_health_check_pass(const HealthCheckServices& services);

/// Starts the check: a pass at once, then one every `period`, until aborted.
engine::sessions::reader::TaskHandle spawn_reader_health_check(
    HealthCheckServices services, std::chrono::milliseconds period = kHealthCheckPeriod);

}  // namespace tavrin::engine::sessions
