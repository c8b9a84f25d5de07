#pragma once

// What a server's accept loop does after a failed accept. When the process
// (or the system) is out of descriptors or memory the pending connection stays
// queued and the listener stays readable, so retrying at once spins and floods
// the report; the loop pauses instead and reports at most once per interval.

#include <chrono>
#include <cstdint>

namespace tavrin::core {

class AcceptThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  /// `pause`: the wait after a resource failure; `report_every`: the least
  /// time between two reports.
  explicit AcceptThrottle(std::chrono::milliseconds pause = std::chrono::milliseconds(100),
                          std::chrono::milliseconds report_every = std::chrono::seconds(1));

  /// The decision for one failed accept.
  struct Step {
    /// Print or log the failure now.
    bool report = false;
    /// Failures since the last report that were not reported (this one excluded).
    std::uint64_t suppressed = 0;
    /// How long to wait before accepting again (zero: at once).
    std::chrono::milliseconds pause{0};
  };
  Step on_failure(int error_number, Clock::time_point now = Clock::now());

  /// True for the errors that retrying at once cannot cure: EMFILE, ENFILE,
  /// ENOBUFS, ENOMEM.
  static bool is_resource_exhaustion(int error_number);

 private:
  std::chrono::milliseconds pause_;
  std::chrono::milliseconds report_every_;
  bool reported_ = false;
  Clock::time_point last_report_{};
  std::uint64_t suppressed_ = 0;
};

}  // namespace tavrin::core
