#pragma once

// Per-session outbound event sequence numbers and the log path of each
// session, created by the host and kept by the engine context.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tavrin::engine::cloud {

class SequenceManager {
 public:
  /// Records the session's log path unless it already has one (the first wins).
  void register_session_log_path(std::string_view session_id, std::string path);
  /// The session's registered log path, or none.
  std::optional<std::string> session_log_path(std::string_view session_id) const;
  /// The session's next sequence number (1 for a new session).
  std::uint64_t next_sequence(std::string_view session_id);
  /// Removes the session's sequence entry and its registered log path.
  void forget_session(std::string_view session_id);
  /// True while the session has a sequence entry.
  bool has_sequence(std::string_view session_id) const;

 private:
  mutable std::mutex sequences_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> sequences_;
  mutable std::shared_mutex paths_mutex_;
  std::map<std::string, std::string, std::less<>> paths_;
};

}  // namespace tavrin::engine::cloud
