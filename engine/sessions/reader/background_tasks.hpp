#pragma once

// Work an agent leaves running after its turn: background shells started with
// the Bash tool and sub-agents. The registry follows the agent's announcements
// (system rows whose metadata holds `task_started` or `task_notification`,
// Bash tool calls, sub-agent rows naming their `parent_tool_use_id`) so that
// turn completion can tell whether the session is really idle, and the
// background shell hold can settle it once the shells are done.
//
// One registry per reader, all fields under one lock held only for
// bookkeeping. Times are monotonic; every operation takes "now" so that tests
// can step through minutes without waiting.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/session_row.hpp"

namespace tavrin::engine::sessions::reader {

using MonotonicTime = std::chrono::steady_clock::time_point;

/// A Bash call of the main agent whose task has not been reported yet.
struct PendingBashCall {
  std::string tool_use_id;
  bool has_timeout = false;
  std::uint64_t timeout_ms = 0;
  bool run_in_background = false;
};

/// A running background task as the agent announced it.
struct BackgroundTask {
  std::string tool_use_id;
  /// "local_bash" (a background shell) and "local_agent" (a sub-agent) matter here.
  std::optional<std::string> task_type;
  MonotonicTime last_activity{};
  MonotonicTime started_at{};
  /// For a background shell: when it stops counting as running.
  std::optional<MonotonicTime> deadline;
  std::optional<bool> is_backgrounded;
  std::optional<bool> owned_by_subagent;
};

/// What a completed turn learns of the background work.
struct TurnBackgroundSnapshot {
  /// Background work keeps the turn alive.
  bool blocking = false;
  /// Blocking, or a shell's deadline lies ahead.
  bool pending = false;
  std::optional<MonotonicTime> earliest_deadline;
  std::uint64_t epoch = 0;
  /// The root-row count at the snapshot.
  std::uint64_t token = 0;
};

/// What the background shell hold should do when it wakes.
struct HoldVerdict {
  enum class Kind { Stale, AgentActive, WaitUntil, Lapsed };
  Kind kind = Kind::Stale;
  /// WaitUntil only.
  MonotonicTime until{};
};

class BackgroundTaskRegistry {
 public:
  /// At most this many Bash calls wait for their task; the oldest goes first.
  static constexpr std::size_t kMaxPendingBashCalls = 64;
  /// A shell's time limit without a usable timeout.
  static constexpr std::chrono::milliseconds kDefaultShellLimit{120'000};
  /// No shell counts as running for longer than this.
  static constexpr std::chrono::milliseconds kMaxShellLimit{600'000};
  /// A sub-agent active within this window keeps the session busy.
  static constexpr std::chrono::seconds kAgentActiveWindow{600};

  /// `quiet_grace`: how long the agent must stay quiet after the last timed
  /// task finished (30 seconds in the product).
  explicit BackgroundTaskRegistry(std::chrono::milliseconds quiet_grace = std::chrono::seconds(30));

  /// Follows one written row; `root_turn` tells whether it lies inside the
  /// session's root turn.
  void track(const core::SessionRow& row, bool root_turn,
             MonotonicTime now = std::chrono::steady_clock::now());
  /// The turn's view of the background work; resets the per-turn state.
  TurnBackgroundSnapshot take_turn_snapshot(MonotonicTime now = std::chrono::steady_clock::now());
  /// What a hold armed with `epoch` and `token` should do now.
  HoldVerdict evaluate_hold(std::uint64_t epoch, std::uint64_t token,
                            MonotonicTime now = std::chrono::steady_clock::now()) const;

  /// A copy of the task under `task_id`, if any.
  std::optional<BackgroundTask> task(std::string_view task_id) const;
  /// How many Bash calls wait for their task.
  std::size_t pending_bash_calls() const;
  /// When the last timed task finished with no root output since, if set.
  std::optional<MonotonicTime> quiet_since() const;

  /// The effective time limit of a Bash call.
  static std::chrono::milliseconds shell_limit(const PendingBashCall& call);

 private:
  void track_task_started(const nlohmann::json& started, MonotonicTime now);
  void track_task_finished(const nlohmann::json& notification, MonotonicTime now);
  bool agent_active(MonotonicTime now) const;
  std::optional<MonotonicTime> earliest_deadline_after(MonotonicTime now) const;

  mutable std::mutex mutex_;
  std::deque<PendingBashCall> pending_bash_calls_;
  std::optional<MonotonicTime> quiet_since_;
  std::map<std::string, BackgroundTask, std::less<>> tasks_;
  std::map<std::string, std::uint64_t> completed_this_turn_;
  std::uint64_t root_row_count_ = 0;
  std::uint64_t snapshot_epoch_ = 0;
  bool activity_since_snapshot_ = false;
  std::chrono::milliseconds quiet_grace_;
};

}  // namespace tavrin::engine::sessions::reader
