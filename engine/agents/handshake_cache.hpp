#pragma once

// Successful detections of agents whose harness is detected by the ACP
// initialize handshake, kept for 300 seconds per agent and configured program
// path so repeated detections do not start the program again. One cache per
// process, never persisted. Stale entries stay until they are replaced or
// invalidated; reads never remove them.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/agents/agent_detect_result.hpp"

namespace tavrin::engine::agents {

class HandshakeCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  /// How long an entry counts as fresh (exactly this age still does).
  static constexpr std::chrono::seconds kFreshFor{300};

  /// Over the monotonic clock, or `clock` in tests.
  explicit HandshakeCache(Clock clock = {});

  /// A copy of the fresh entry of (agent id, path), or none. Paths compare
  /// by their components: repeated separators, inner "." and a trailing
  /// separator make no difference; no path differs from every path.
  std::optional<AgentDetectResult> get_fresh(std::string_view agent_id,
                                             const std::optional<std::string>& path) const;
  /// Stores a copy stamped now, replacing an entry of an equal key.
  void insert(std::string_view agent_id, const std::optional<std::string>& path, AgentDetectResult result);
  /// Removes every entry of the agent, whatever its path.
  void invalidate(std::string_view agent_id);

  /// Number of entries, stale ones included.
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::optional<std::string>>;
  struct Entry {
    AgentDetectResult result;
    std::chrono::steady_clock::time_point stamp;
  };

  std::chrono::steady_clock::time_point now() const;

  Clock clock_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

/// The components of a path joined by "/": "a//b/./c/" becomes "a/b/c";
/// a leading "." and ".." components are kept as they are.
std::string path_components_key(std::string_view path);

}  // namespace tavrin::engine::agents
