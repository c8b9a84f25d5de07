#include "cli/daemon/analytics_refresh.hpp"

#include <poll.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "engine/data_root/tavrin_bin.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon::analytics_refresh";
constexpr std::string_view kProgram = "tavrin-analytics";
constexpr int kPollMs = 100;

struct Captured {
  core::ExitStatus status;
  std::string err;
};

// Runs the program to its end, reading both pipes; none when `stop` came first.
Result<std::optional<Captured>, std::string> run_to_end(const std::filesystem::path& program,
                                                        const std::filesystem::path& output_dir,
                                                        std::stop_token stop) {
  core::SpawnOptions options(program.string(), {"--output-dir", output_dir.string()});
  options.stdin_mode = core::Stdio::Inherit;
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Pipe;
  // Given up at shutdown, the program runs on to its end.
  options.kill_on_drop = false;
  auto child = core::spawn(options);
  if (!child) return unexpected(child.error().message);

  std::array<core::OwnedFd, 2> pipes{child->take_stdout(), child->take_stderr()};
  std::string err;
  std::array<char, 4096> buffer{};
  while (pipes[0] || pipes[1]) {
    if (stop.stop_requested()) return std::nullopt;
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]) continue;
      fds[count] = {pipes[i].get(), POLLIN, 0};
      which[count++] = i;
    }
    if (::poll(fds.data(), count, kPollMs) < 0 && errno != EINTR)
      return unexpected(core::os_error_text(errno));
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      auto& pipe = pipes[which[k]];
      auto read = pipe.read_some(buffer);
      if (!read) return unexpected(read.error().message);
      if (*read == 0) {
        pipe.reset();
      } else if (which[k] == 1) {
        err.append(buffer.data(), *read);
      }
    }
  }
  while (true) {
    if (stop.stop_requested()) return std::nullopt;
    auto status = child->wait_for(std::chrono::milliseconds(kPollMs));
    if (!status) return unexpected(status.error().message);
    if (*status) return Captured{**status, std::move(err)};
  }
}

}  // namespace

std::optional<std::filesystem::path> find_analytics_program() {
  if (auto sibling = engine::data_root::find_sibling_executable(kProgram)) return sibling;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  auto found = core::find_program_in_path(kProgram, path);
  if (!found) return std::nullopt;
  return std::filesystem::path(*found);
}

RefreshOutcome run_analytics_refresh(const std::filesystem::path& program,
                                     const std::filesystem::path& output_dir, std::stop_token stop) {
  std::error_code error;
  std::filesystem::create_directories(output_dir, error);
  if (error) {
    log::warn(kTarget, "Analytics refresh: failed to create {}: {}", output_dir.string(),
              core::os_error_text(error.value()));
    return RefreshOutcome::Failed;
  }
  const auto start = std::chrono::steady_clock::now();
  auto ran = run_to_end(program, output_dir, stop);
  if (!ran) {
    log::warn(kTarget, "Analytics refresh: failed to spawn sidecar: {}", ran.error());
    return RefreshOutcome::Failed;
  }
  if (!*ran) return RefreshOutcome::Cancelled;
  const auto& [status, err] = **ran;
  if (status.code == 0) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    log::info(kTarget, "Analytics refreshed in {} ms", ms);
    return RefreshOutcome::Refreshed;
  }
  if (status.code == 2) {
    log::debug(kTarget, "Analytics refresh skipped: another run in progress");
    return RefreshOutcome::Skipped;
  }
  const std::string code = status.code ? fmt::format("Some({})", *status.code) : "None";
  log::warn(kTarget, "Analytics refresh exited with {}: {}", code, core::trim(core::to_utf8_lossy(err)));
  return RefreshOutcome::Failed;
}

std::unique_ptr<AnalyticsRefreshLoop> AnalyticsRefreshLoop::spawn(
    std::filesystem::path output_dir, std::chrono::milliseconds period,
    std::optional<std::filesystem::path> program) {
  std::unique_ptr<AnalyticsRefreshLoop> loop(new AnalyticsRefreshLoop());
  if (!program) program = find_analytics_program();
  if (!program) {
    log::warn(
        kTarget,
        "tavrin-analytics binary not found; analytics will be empty. Install it next to the daemon or on "
        "PATH.");
    return loop;
  }
  log::info(kTarget, "Analytics refresh loop started binary={} output_dir={} interval_secs={}",
            program->string(), output_dir.string(),
            std::chrono::duration_cast<std::chrono::seconds>(period).count());
  loop->thread_ =
      std::jthread([program = *program, output_dir = std::move(output_dir), period](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        // Ticks stay aligned to the start: missed ones fall due at once, one after another.
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
          {
            std::unique_lock lock(mutex);
            if (!wake.wait_until(lock, stop, next, [] { return false; }) && stop.stop_requested()) return;
          }
          if (stop.stop_requested()) return;
          next += period;
          if (run_analytics_refresh(program, output_dir, stop) == RefreshOutcome::Cancelled) return;
        }
      });
  return loop;
}

void AnalyticsRefreshLoop::cancel() {
  thread_.request_stop();
}

AnalyticsRefreshLoop::~AnalyticsRefreshLoop() {
  cancel();
}

}  // namespace tavrin::cli::daemon
