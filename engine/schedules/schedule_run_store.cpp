#include "engine/schedules/schedule_run_store.hpp"

#include <array>

#include "core/async.hpp"
#include "core/log.hpp"

namespace tavrin::engine::schedules {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::schedule_run_store";

boost::asio::awaitable<void> run_transition_worker(std::shared_ptr<ScheduleRunStore> store,
                                                   core::Receiver<RoutineRunTransition> queue,
                                                   core::Runtime& runtime) {
  for (;;) {
    std::optional<RoutineRunTransition> transition = co_await core::async_recv(queue);
    if (!transition) co_return;
    auto written = co_await core::blocking(runtime, [&] { return store->write_transition(*transition); });
    if (!written) {
      log::warn(kTarget, "failed to write routine run transition: schedule={} run={} error={}",
                transition->schedule_id, transition->run_id, written.error());
    }
  }
}

}  // namespace

std::string_view routine_run_status_name(RoutineRunStatus status) {
  constexpr std::array<std::string_view, 6> names = {"launching", "running", "succeeded",
                                                     "failed",    "stopped", "unknown"};
  return names[static_cast<std::size_t>(status)];
}

Result<void, std::string> ScheduleRunStore::write_transition(const RoutineRunTransition&) {
  return unexpected(std::string("routine run records are not available"));
}

core::Sender<RoutineRunTransition> ScheduleRunStore::start_transition_worker(
    std::shared_ptr<ScheduleRunStore> store, core::Runtime& runtime) {
  auto [sender, receiver] = core::unbounded_channel<RoutineRunTransition>();
  core::spawn_detached(runtime, run_transition_worker(std::move(store), std::move(receiver), runtime));
  return std::move(sender);
}

}  // namespace tavrin::engine::schedules
