#pragma once

// The daemon keeps the usage-analytics files fresh by itself: every 900
// seconds, the first time at once, it runs `tavrin-analytics --output-dir
// <root>/analytics`, waits for it and logs the outcome. It never reads the
// files. A refresh that takes longer than a period is followed at once by the
// ticks that fell due meanwhile; two refreshes never overlap.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace tavrin::cli::daemon {

/// The period of the loop.
inline constexpr std::chrono::seconds kAnalyticsPeriod{900};

/// `tavrin-analytics` beside the running executable, else the first
/// executable of that name on PATH; none when neither exists.
std::optional<std::filesystem::path> find_analytics_program();

/// How one refresh ended.
enum class RefreshOutcome { Refreshed, Skipped, Failed, Cancelled };

/// One refresh: creates the output folder, runs the program and logs the
/// outcome. A stop request abandons the wait (the program is not killed).
RefreshOutcome run_analytics_refresh(const std::filesystem::path& program,
                                     const std::filesystem::path& output_dir, std::stop_token stop);

class AnalyticsRefreshLoop {
 public:
  /// Finds the program (or logs that it is missing and starts nothing) and
  /// runs the loop on its own thread; `output_dir` is the data root's
  /// `analytics` folder.
  static std::unique_ptr<AnalyticsRefreshLoop> spawn(
      std::filesystem::path output_dir, std::chrono::milliseconds period = kAnalyticsPeriod,
      std::optional<std::filesystem::path> program = std::nullopt);

  /// Stops the loop at its current wait and returns at once.
  void cancel();
  /// Cancels and waits for the thread.
  ~AnalyticsRefreshLoop();

 private:
  AnalyticsRefreshLoop() = default;
  std::jthread thread_;
};

}  // namespace tavrin::cli::daemon
