#include "engine/agents/auth_status_cache.hpp"

namespace tavrin::engine::agents {

std::string_view as_str(AuthStatus status) {
  for (const auto& [value, name] : enum_names(status)) {
    if (value == status) return name;
  }
  return "unknown";
}

AuthStatusCache::AuthStatusCache(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point AuthStatusCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<AuthStatusEntry> AuthStatusCache::get_fresh(
    const engine::harnesses::HarnessAccountKey& key) const {
  const auto at = now();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // A stamp from the future counts as age zero.
  if (at > it->second.stored_at && at - it->second.stored_at > kFreshFor) return std::nullopt;
  return it->second.entry;
}

std::optional<AuthStatusEntry> AuthStatusCache::peek(const engine::harnesses::HarnessAccountKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.entry;
}

void AuthStatusCache::insert(const engine::harnesses::HarnessAccountKey& key, AuthStatusEntry entry) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  entries_[key] = Stamped{std::move(entry), at};
}

void AuthStatusCache::invalidate(std::string_view agent_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return item.first.agent_id == agent_id; });
}

std::shared_ptr<core::AsyncMutex> AuthStatusCache::probe_lock(
    const engine::harnesses::HarnessAccountKey& key) {
  std::lock_guard lock(mutex_);
  auto& slot = probe_locks_[key];
  if (!slot) slot = std::make_shared<core::AsyncMutex>();
  return slot;
}

}  // namespace tavrin::engine::agents
