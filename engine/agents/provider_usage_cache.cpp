#include "engine/agents/provider_usage_cache.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace tavrin::engine::agents {

namespace {

// Same figures, whenever they were fetched or checked.
bool equivalent(adapters::ProviderUsageSnapshot a, adapters::ProviderUsageSnapshot b) {
  a.checked_at_ms = b.checked_at_ms = 0;
  a.provider_fetched_at_ms = b.provider_fetched_at_ms = std::nullopt;
  a.live_refresh = b.live_refresh = std::nullopt;
  return a == b;
}

}  // namespace

ProviderUsageCache::ProviderUsageCache(Publish publish, std::shared_ptr<AuthStatusCache> auth,
                                       std::shared_ptr<const adapters::HarnessRegistry> harnesses)
    : publish_(std::move(publish)), auth_(std::move(auth)), harnesses_(std::move(harnesses)) {}

std::string ProviderUsageCache::provider_of(std::string_view agent_id) const {
  auto descriptor = harnesses_ ? harnesses_->get(agent_id) : nullptr;
  return descriptor ? descriptor->provider : std::string();
}

std::optional<adapters::ProviderUsageSnapshot> ProviderUsageCache::get(
    const engine::harnesses::HarnessAccountKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = snapshots_.find(key);
  if (it == snapshots_.end()) return std::nullopt;
  return it->second.snapshot;
}

std::optional<std::chrono::steady_clock::time_point> ProviderUsageCache::stored_at(
    const engine::harnesses::HarnessAccountKey& key) const {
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

adapters::ProviderUsageSnapshot ProviderUsageCache::complete_and_store(
    const engine::harnesses::HarnessAccountKey& key, adapters::ProviderUsageSnapshot snapshot) {
  if (!snapshot.auth_method && auth_) {
    if (auto entry = auth_->peek(key); entry && entry->method) snapshot.auth_method = entry->method;
  }
  adapters::ProviderUsageSnapshot stored = snapshot;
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
  if (announce && publish_) publish_(cloud::ProviderUsageUpdated{adapters::usage_snapshot_value(stored)});
  return snapshot;
}

ProviderUsageCache::LiveSlot ProviderUsageCache::try_live_slot(std::string_view agent_id,
                                                               std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(throttle_mutex_);
  auto it = throttles_.find(agent_id);
  if (it == throttles_.end()) it = throttles_.emplace(std::string(agent_id), Throttle{}).first;
  Throttle& throttle = it->second;
  if (throttle.locked_until && now < *throttle.locked_until)
    return LiveSlot{LiveSlot::Kind::LockedOut, *throttle.locked_until - now};
  const auto elapsed = throttle.last_attempt ? std::max(now - *throttle.last_attempt,
                                                        std::chrono::steady_clock::duration::zero())
                                             : std::chrono::steady_clock::duration::max();
  if (elapsed >= kLiveAttemptSpacing) {
    throttle.last_attempt = now;
    return LiveSlot{LiveSlot::Kind::Allowed, {}};
  }
  return LiveSlot{LiveSlot::Kind::Throttled, kLiveAttemptSpacing - elapsed};
}

void ProviderUsageCache::lock_out(std::string_view agent_id, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(throttle_mutex_);
  auto it = throttles_.find(agent_id);
  if (it == throttles_.end()) it = throttles_.emplace(std::string(agent_id), Throttle{}).first;
  it->second.locked_until = now + kLiveLockOut;
}

std::optional<std::int64_t> ProviderUsageCache::latest_observation(
    const engine::harnesses::HarnessAccountKey& key) const {
  auto stored = get(key);
  if (!stored || !stored->provider_fetched_at_ms) return std::nullopt;
  const bool has_figures = std::any_of(stored->limits.begin(), stored->limits.end(),
                                       [](const auto& limit) { return std::isfinite(limit.used_percent); });
  if (!has_figures) return std::nullopt;
  return stored->provider_fetched_at_ms;
}

void record_rate_limits(ProviderUsageCache& cache, std::string_view agent_id,
                        const std::optional<std::string>& account_id,
                        const adapters::RateLimitSnapshot& snapshot, std::uint64_t observed_at_ms) {
  adapters::ProviderUsageSnapshot usage;
  usage.agent_id = std::string(agent_id);
  usage.account_id = account_id;
  usage.provider = cache.provider_of(agent_id);
  usage.availability = adapters::UsageAvailability::Available;
  usage.plan_kind = snapshot.plan_type;
  usage.provider_fetched_at_ms = static_cast<std::int64_t>(observed_at_ms);
  usage.checked_at_ms = core::now_ms();
  usage.source = adapters::UsageSource::LiveEvent;
  for (const auto& window : snapshot.windows) {
    if (!window.used_percent) {
      log::debug("tavrin_engine::services::provider_usage",
                 "Live provider rate-limit row omitted a usage percentage; skipping row");
      continue;
    }
    adapters::UsageLimit limit;
    limit.id = window.id;
    limit.used_percent = *window.used_percent;
    limit.window_minutes = window.window_minutes;
    if (window.resets_at_ms) limit.resets_at_ms = static_cast<std::int64_t>(*window.resets_at_ms);
    limit.scope_model_id = window.scope_model_id;
    limit.scope_model_display_name = window.scope_model_display_name;
    usage.limits.push_back(std::move(limit));
  }
  cache.complete_and_store(engine::harnesses::HarnessAccountKey::make(agent_id, account_id),
                           std::move(usage));
}

}  // namespace tavrin::engine::agents
