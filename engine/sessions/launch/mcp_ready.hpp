#pragma once

// The ready pings of each session's `tavrin-mcp`: a session's first turn
// waits until its sidecar reports that it serves (the session lifecycle waits
// at most 60 s). A ping that arrives before anyone waits is remembered.

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/oneshot.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::sessions::launch {

class McpReadyRegistry {
 public:
  /// The session was already marked ready.
  struct AlreadyReady {};
  using Wait = std::variant<AlreadyReady, core::OneShotReceiver<std::monostate>>;

  /// Marks the work item ready and wakes every waiter.
  void mark_ready(const core::Uuid& work_item_id);
  /// AlreadyReady, or a receiver woken by the ready ping (closed when the
  /// work item is removed first).
  Wait register_waiter(const core::Uuid& work_item_id);
  /// Forgets the work item; pending waiters see their channel closed.
  void remove_work_item(const core::Uuid& work_item_id);
  /// Starts the work item over before a new launch: not ready, no waiters
  /// (earlier ones see their channel closed).
  void reset(const core::Uuid& work_item_id);

 private:
  struct Entry {
    bool ready = false;
    std::vector<core::OneShotSender<std::monostate>> waiters;
  };

  std::mutex mutex_;
  std::unordered_map<core::Uuid, Entry> entries_;
};

/// The ready route's operation: parses the session id text and marks it
/// ready; an unparseable id is logged as a warning and ignored.
void mark_mcp_ready(McpReadyRegistry& registry, std::string_view session_id);

}  // namespace tavrin::engine::sessions::launch
