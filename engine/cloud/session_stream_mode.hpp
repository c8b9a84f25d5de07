#pragma once

// How a host streams one session to the relay: the full event form, a
// summarised form, or both. Remote clients choose it per session.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrin::engine::cloud {

struct SessionStreamMode {
  std::uint64_t version = 0;
  bool full = true;
  bool summary = false;
  friend bool operator==(const SessionStreamMode&, const SessionStreamMode&) = default;
};

/// Stream modes by session id text.
struct StreamModeTable {
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, SessionStreamMode> modes;
};

/// The session's mode; full only when the table has no entry for it.
SessionStreamMode session_stream_mode(const StreamModeTable& table, std::string_view session_id);

}  // namespace tavrin::engine::cloud
