#pragma once

// The per-session write locks of session logs, and the per-engine record that
// every session writer shares.
//
// Every append to a session log holds its session's write lock from before the
// sequence number is drawn until the line is written, so the order of numbers
// and the order of lines are the same. Operations that must not interleave
// with appends (an outline rebuild, a user message stored with its images)
// take the same lock. The locks are granted first come, first served.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/async_lock.hpp"
#include "core/storage/line_index.hpp"

namespace tavrin::engine::sessions {

class SessionOutlineRegistries;

class SessionWriteCoordinator {
 public:
  /// The session's write lock, created unlocked on first use and kept for the
  /// life of the process. It is not acquired here.
  std::shared_ptr<core::AsyncMutex> lock_session(std::string_view session_key);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<core::AsyncMutex>, Hash, std::equal_to<>> locks_;
};

/// What every session writer and log reader of the engine shares: the write
/// coordinator, the registry of live outline maintainers and the line indexes
/// of the logs read by line number.
struct SessionLogServices {
  SessionWriteCoordinator write_coordinator;
  std::shared_ptr<SessionOutlineRegistries> outlines;
  core::storage::LineIndexCache line_indexes;
};

}  // namespace tavrin::engine::sessions
