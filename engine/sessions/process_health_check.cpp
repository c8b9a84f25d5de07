#include "engine/sessions/process_health_check.hpp"

#include <signal.h>

#include <vector>

#include "core/log.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/dispatcher.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

std::size_t run_health_check_pass(const HealthCheckServices& services) {
  if (!services.processes) return 0;
  std::vector<std::pair<core::Uuid, std::uint64_t>> dead;
  services.processes->with_registry([&](ProcessRegistry& registry) {
    for (const auto& [id, entry] : registry.processes) {
      if (::kill(entry.pid, 0) != 0) dead.emplace_back(id, entry.generation);
    }
  });
  std::size_t stopped = 0;
  for (const auto& [id, generation] : dead) {
    log::warn(engine::sessions::reader::kReaderLogTarget,
              "Health check: process for work_item_id={} (gen={}) is dead; transitioning to Stopped",
              id.to_string(), generation);
    const bool retired = services.processes->with_registry(
        [&](ProcessRegistry& registry) { return registry.remove_if_generation(id, generation); });
    if (!retired || !services.work_items) continue;
    core::LockGuard item_lock = services.work_items->lock_item(id);
    auto item = services.work_items->load(id);
    if (!item) continue;
    if (item->status == core::WorkItemStatus::Stopped || item->status == core::WorkItemStatus::Completed ||
        item->status == core::WorkItemStatus::Failed)
      continue;
    item->status = core::WorkItemStatus::Stopped;
    std::optional<assistants::AssistantWakeContext> wake;
    if (services.wake_service) wake = services.wake_service->note_session_status_change(id);
    (void)services.work_items->save(*item);
    if (services.work_item_cache) {
      std::unique_lock lock(services.work_item_cache->mutex);
      services.work_item_cache->put(*item);
    }
    if (wake) services.wake_service->on_session_turn_event(*wake);
    if (services.dispatcher) (void)services.dispatcher->dispatch(WorkItemUpdated{*item});
    if (wake) services.wake_service->spawn_delegation_inbox_wakes(*wake);
    ++stopped;
  }
  return stopped;
}

engine::sessions::reader::TaskHandle spawn_reader_health_check(HealthCheckServices services,
                                                               std::chrono::milliseconds period) {
  return engine::sessions::reader::SpawnedTask::start(
      [services = std::move(services), period](std::stop_token stop) {
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
          (void)run_health_check_pass(services);
          next += period;
          if (!engine::sessions::reader::sleep_until(stop, next)) return;
        }
      });
}

}  // namespace tavrin::engine::sessions
