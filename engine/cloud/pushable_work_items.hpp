#pragma once

// The sessions this host shares with the relay. Their events are pushed and
// their settings published; a session outside the set stays on the host.

#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tavrin::engine::cloud {

/// The work items whose events may be pushed and whose settings are
/// published, by id text (lowercase hyphenated).
struct PushableWorkItems {
  mutable std::shared_mutex mutex;
  std::unordered_set<std::string> ids;

  /// True when `id` is in the set (under the reader lock).
  bool contains(std::string_view id) const {
    std::shared_lock lock(mutex);
    return ids.contains(std::string(id));
  }
};

}  // namespace tavrin::engine::cloud
