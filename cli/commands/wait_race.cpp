#include "cli/commands/wait_race.hpp"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace tavrin::cli::commands {

Result<nlohmann::json, CliError> run_wait_race(const CommandContext& context, std::string_view command,
                                               const WaitProgress& progress, Instant deadline,
                                               CancelToken& cancel, const RaceWork& work,
                                               std::string_view deadline_message) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      interval_from_env(kHeartbeatIntervalVar, kDefaultHeartbeatInterval));

  std::mutex mutex;
  std::condition_variable wake;
  bool work_done = false;
  std::optional<CliError> decided;

  std::thread timer([&] {
    auto next_beat = Clock::now() + period;
    std::unique_lock lock(mutex);
    while (!work_done) {
      wake.wait_until(lock, std::min(next_beat, deadline), [&] { return work_done; });
      if (work_done) return;
      auto now = Clock::now();
      if (now >= deadline) {
        decided = cli_timeout_error(std::string(deadline_message), progress.snapshot());
        lock.unlock();
        cancel.cancel();
        return;
      }
      if (now < next_beat) continue;
      lock.unlock();
      auto beat = emit_heartbeat(context, command, progress);
      lock.lock();
      if (!beat) {
        decided = std::move(beat.error());
        lock.unlock();
        cancel.cancel();
        return;
      }
      // Beats missed while the process was held are skipped, not sent in a burst.
      auto missed = (now - next_beat) / period;
      next_beat += (missed + 1) * period;
    }
  });

  auto result = work();
  {
    std::lock_guard lock(mutex);
    work_done = true;
  }
  wake.notify_all();
  timer.join();
  if (decided) return unexpected(std::move(*decided));
  return result;
}

}  // namespace tavrin::cli::commands
