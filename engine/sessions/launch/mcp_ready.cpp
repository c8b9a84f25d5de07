#include "engine/sessions/launch/mcp_ready.hpp"

#include <utility>

#include "core/log.hpp"

namespace tavrin::engine::sessions::launch {

void McpReadyRegistry::mark_ready(const core::Uuid& work_item_id) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[work_item_id];
  entry.ready = true;
  for (auto& waiter : entry.waiters) (void)waiter.send(std::monostate{});
  entry.waiters.clear();
}

McpReadyRegistry::Wait McpReadyRegistry::register_waiter(const core::Uuid& work_item_id) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[work_item_id];
  if (entry.ready) return AlreadyReady{};
  auto [sender, receiver] = core::oneshot<std::monostate>();
  entry.waiters.push_back(std::move(sender));
  return std::move(receiver);
}

void McpReadyRegistry::remove_work_item(const core::Uuid& work_item_id) {
  Entry removed;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(work_item_id);
    if (it == entries_.end()) return;
    removed = std::move(it->second);
    entries_.erase(it);
  }
  // Dropping the senders outside the lock closes each waiter's channel.
}

void McpReadyRegistry::reset(const core::Uuid& work_item_id) {
  Entry previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(entries_[work_item_id], Entry{});
  }
  // As in `remove_work_item`, the old waiters are closed outside the lock.
}

void mark_mcp_ready(McpReadyRegistry& registry, std::string_view session_id) {
  auto id = core::Uuid::parse(session_id);
  if (!id) {
    log::warn("tavrin_engine::mcp_ready",
              "mark_mcp_ready: ignoring ready ping with unparseable session id {}: {}", session_id,
              id.error().message);
    return;
  }
  registry.mark_ready(*id);
}

}  // namespace tavrin::engine::sessions::launch
