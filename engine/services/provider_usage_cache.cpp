#include "engine/services/provider_usage_cache.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::services {

namespace {

// Same figures, whenever they were fetched or checked.
bool equivalent(ProviderUsageSnapshot a, ProviderUsageSnapshot b) {
  a.checked_at_ms = b.checked_at_ms = 0;
  a.provider_fetched_at_ms = b.provider_fetched_at_ms = std::nullopt;
  a.live_refresh = b.live_refresh = std::nullopt;
  return a == b;
}

}  // namespace

ProviderUsageCache::ProviderUsageCache(Publish publish, std::shared_ptr<AuthStatusCache> auth)
    : publish_(std::move(publish)), auth_(std::move(auth)) {}

std::optional<ProviderUsageSnapshot> ProviderUsageCache::get(const HarnessAccountKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = snapshots_.find(key);
  if (it == snapshots_.end()) return std::nullopt;
  return it->second.snapshot;
}

std::optional<std::chrono::steady_clock::time_point> ProviderUsageCache::stored_at(
    const HarnessAccountKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = snapshots_.find(key);
  if (it == snapshots_.end()) return std::nullopt;
  return it->second.at;
}

void ProviderUsageCache::invalidate(std::string_view agent_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(snapshots_, [&](const auto& item) { return item.first.agent_id == agent_id; });
  auto it = generations_.find(agent_id);
  if (it == generations_.end()) it = generations_.emplace(std::string(agent_id), 0).first;
  ++it->second;
}

std::uint64_t ProviderUsageCache::generation(std::string_view agent_id) const {
  std::lock_guard lock(mutex_);
  auto it = generations_.find(agent_id);
  return it == generations_.end() ? 0 : it->second;
}

ProviderUsageSnapshot ProviderUsageCache::complete_and_store(const HarnessAccountKey& key,
                                                             ProviderUsageSnapshot snapshot) {
  if (!snapshot.auth_method && auth_) {
    if (auto entry = auth_->peek(key); entry && entry->method) snapshot.auth_method = entry->method;
  }
  ProviderUsageSnapshot stored = snapshot;
  stored.live_refresh.reset();
  bool announce = false;
  {
    std::lock_guard lock(mutex_);
    auto it = snapshots_.find(key);
    if (it != snapshots_.end()) {
      const auto& old = it->second.snapshot;
      const std::int64_t old_fetch = old.provider_fetched_at_ms.value_or(0);
      const std::int64_t new_fetch = stored.provider_fetched_at_ms.value_or(0);
      if (old_fetch > new_fetch || (old_fetch == new_fetch && old.checked_at_ms > stored.checked_at_ms)) {
        return snapshot;
      }
      announce = !(equivalent(old, stored) && new_fetch - old_fetch < kRepublishAfterMs);
    } else {
      announce = true;
    }
    snapshots_[key] = Stored{stored, std::chrono::steady_clock::now()};
  }
  if (announce && publish_) publish_(cloud::ProviderUsageUpdated{usage_snapshot_value(stored)});
  return snapshot;
}

}  // namespace tavrin::engine::services
