#pragma once

// The fetch gate keeps background fetches out of the way of everything the
// user starts, and keeps them from hammering a remote that keeps failing. One
// entry per repository (keyed by its common git directory, so all worktrees
// share it): network operations register while they run; a background fetch
// starts only when nothing is registered, no back-off runs and the last
// success is old enough; a registering operation cancels a running
// background fetch and waits for it a little.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace tavrin::engine::git {

/// Cancels one background fetch. The fetch driver polls `fd()` next to its
/// child, so a cancellation wakes it at once.
class FetchCancelToken {
 public:
  /// A new, uncancelled token.
  static std::shared_ptr<FetchCancelToken> create();
  ~FetchCancelToken();
  FetchCancelToken(const FetchCancelToken&) = delete;
  FetchCancelToken& operator=(const FetchCancelToken&) = delete;

  /// Marks the token cancelled and makes `fd()` readable; later calls do nothing more.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  /// A descriptor that becomes readable once the token is cancelled.
  int fd() const { return fd_; }

 private:
  FetchCancelToken();

  std::atomic<bool> cancelled_{false};
  int fd_ = -1;
};

/// How a network operation ended, as the gate records it.
enum class FetchOutcome { Success, AuthFailure, Failure };

/// Why a background fetch did not start.
enum class FetchSkipReason { InFlight, Recent, Backoff };

constexpr std::array<std::pair<FetchSkipReason, std::string_view>, 3> enum_names(FetchSkipReason) {
  return {{{FetchSkipReason::InFlight, "in_flight"},
           {FetchSkipReason::Recent, "recent"},
           {FetchSkipReason::Backoff, "backoff"}}};
}

using FetchClock = std::chrono::steady_clock;

/// One repository's state in the gate.
struct FetchGateEntry {
  std::optional<FetchClock::time_point> last_success;
  std::optional<FetchClock::time_point> backoff_until;
  std::uint64_t active = 0;  ///< registered operations, the running background fetch included
  std::shared_ptr<FetchCancelToken> in_flight_token;
  std::uint32_t consecutive_failures = 0;  ///< since the last success; stops at its maximum
};

class FetchGate;

/// An operation's registration in the gate. Dropping it unfinished releases it
/// without an outcome, so every way out of an operation releases.
class FetchGateGuard {
 public:
  FetchGateGuard(FetchGateGuard&& other) noexcept;
  FetchGateGuard& operator=(FetchGateGuard&&) = delete;
  FetchGateGuard(const FetchGateGuard&) = delete;
  FetchGateGuard& operator=(const FetchGateGuard&) = delete;
  ~FetchGateGuard();

  /// Releases the registration, recording `outcome` at `instant`.
  void finish(FetchOutcome outcome, FetchClock::time_point instant);
  /// Releases the registration without recording anything.
  void finish_without_outcome();

  /// The repository key.
  const std::filesystem::path& key() const { return key_; }
  /// The background fetch's token; null for a foreground operation.
  const std::shared_ptr<FetchCancelToken>& token() const { return token_; }

 private:
  friend class FetchGate;
  FetchGateGuard(std::filesystem::path key, std::shared_ptr<FetchGate> gate,
                 std::shared_ptr<FetchCancelToken> token);

  std::filesystem::path key_;
  std::shared_ptr<FetchGate> gate_;
  std::shared_ptr<FetchCancelToken> token_;
  bool finished_ = false;
};

/// A background attempt that was refused.
struct FetchSkipped {
  FetchSkipReason reason;
  std::optional<std::uint64_t> retry_after_ms;  ///< absent for `InFlight`

  friend bool operator==(const FetchSkipped&, const FetchSkipped&) = default;
};

/// Started (holding the new token) or skipped.
using BackgroundAttempt = std::variant<FetchGateGuard, FetchSkipped>;

/// The registry of per-repository entries. Entries are created on first use
/// and never removed. The engine context owns the one gate its operations
/// share and hands it to them.
class FetchGate : public std::enable_shared_from_this<FetchGate> {
 public:
  static constexpr std::chrono::milliseconds kWaitLimit{3000};
  static constexpr std::chrono::seconds kRecentWindow{120};
  static constexpr std::chrono::seconds kAuthBackoff{1800};
  static constexpr std::chrono::seconds kMaxBackoff{1800};
  static constexpr std::chrono::seconds kFirstBackoff{120};

  struct Options {
    /// How long `acquire` waits for a cancelled background fetch to release.
    std::chrono::milliseconds wait_limit = kWaitLimit;
    /// The monotonic clock used for success, back-off and recency times.
    std::function<FetchClock::time_point()> now = [] { return FetchClock::now(); };
  };

  static std::shared_ptr<FetchGate> create(Options options);
  static std::shared_ptr<FetchGate> create() { return create(Options{}); }

  /// Registers a foreground operation for `key`. When a background fetch runs
  /// there, cancels it and waits until it releases or the wait limit passes.
  /// Never fails.
  FetchGateGuard acquire(const std::filesystem::path& key);

  /// Starts a background fetch for `key` unless an operation is registered
  /// (`InFlight`), a back-off runs (`Backoff`) or the last success is under
  /// 120 seconds old (`Recent`).
  BackgroundAttempt try_begin_background(const std::filesystem::path& key);

  /// Counts an operation of `key` down; with `holds_token`, clears the running
  /// background fetch's token and wakes waiters; records `outcome`.
  void release(const std::filesystem::path& key, bool holds_token,
               std::optional<std::pair<FetchOutcome, FetchClock::time_point>> outcome);

  /// A copy of `key`'s entry, if it exists.
  std::optional<FetchGateEntry> entry(const std::filesystem::path& key) const;

  /// The gate's current monotonic time.
  FetchClock::time_point now() const { return options_.now(); }

 private:
  explicit FetchGate(Options options) : options_(std::move(options)) {}

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::filesystem::path, FetchGateEntry> entries_;
};

/// Registers a foreground operation on the repository holding `path` in
/// `gate` (keyed by `repository_identity_path`).
FetchGateGuard fetch_gate_for_path(FetchGate& gate, const std::filesystem::path& path);

/// Sends `signal` to the process group `group`. A group that is gone (ESRCH)
/// is not an error; other failures are logged at debug level. Returns nothing.
void signal_fetch_process_group(pid_t group, int signal);

}  // namespace tavrin::engine::git
