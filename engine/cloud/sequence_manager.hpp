#pragma once

// Per-session event sequence numbers and the log path of each session,
// created by the host and kept by the engine context.
//
// The numbers of a session count up from 1 and continue across restarts: the
// first use of a session in a process recovers its counter from the session
// log (the highest `sequence` found there), once. Numbers are never handed
// back, so a failed write leaves a gap.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::engine::cloud {

/// One session's counter. Its mutex serialises every operation on the
/// session, recovery included.
struct SessionSequenceState {
  std::mutex mutex;
  /// The last number issued or recovered; 0 when none.
  std::uint64_t counter = 0;
  /// Whether recovery from the log has run (successfully or not).
  bool recovered = false;
};

/// The outcome of a bulk recovery.
struct RecoveryStats {
  std::uint64_t recovered = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  /// The largest value recovered; 0 when none.
  std::uint64_t max_seq = 0;
};

class SequenceManager {
 public:
  /// Records the session's log path unless it already has one (the first wins).
  void register_session_log_path(std::string_view session_id, std::string path);
  /// The session's registered log path, or none.
  std::optional<std::string> session_log_path(std::string_view session_id) const;

  /// The session's shared state, created (counter 0, not recovered) when absent.
  std::shared_ptr<SessionSequenceState> get_or_create(std::string_view session_id);
  /// Issues the session's next number (1 for a session without earlier
  /// numbers), recovering the counter from the log first when not yet done.
  std::uint64_t next_sequence(std::string_view session_id);
  /// The last number issued, without issuing one; 0 for a session that has
  /// neither a counter nor a registered log path (nothing is created then).
  std::uint64_t current_sequence(std::string_view session_id);
  /// Registers the log path and recovers the session's counter at once.
  void register_and_recover(std::string_view session_id, std::string path);
  /// Sets the counter back to 0 with recovery counted as done (the log was
  /// emptied), so the next number is 1.
  void reset(std::string_view session_id);
  /// Recovers many sessions at start-up: registers every path, scans the logs
  /// on up to one thread per processor, and installs each result unless the
  /// session was recovered meanwhile. Never fails.
  RecoveryStats recover_sessions(const std::vector<std::pair<std::string, std::string>>& sessions);

  /// Removes the session's sequence entry and its registered log path.
  void forget_session(std::string_view session_id);
  /// True while the session has a sequence entry.
  bool has_sequence(std::string_view session_id) const;

 private:
  // Runs with `state.mutex` held by the caller.
  void ensure_recovered(std::string_view session_id, SessionSequenceState& state);

  mutable std::shared_mutex sequences_mutex_;
  std::map<std::string, std::shared_ptr<SessionSequenceState>, std::less<>> sequences_;
  mutable std::shared_mutex paths_mutex_;
  std::map<std::string, std::string, std::less<>> paths_;
};

}  // namespace tavrin::engine::cloud
