#pragma once

// The last provider usage snapshot of every harness account, kept in memory.
// A new snapshot is stored unless the stored one is newer, and announced as
// ProviderUsageUpdated unless nothing changed within a minute.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter_event.hpp"
#include "adapters/provider_usage.hpp"
#include "adapters/registry.hpp"
#include "engine/agents/auth_status_cache.hpp"
#include "engine/cloud/cloud_state_event.hpp"

namespace tavrin::engine::agents {

class ProviderUsageCache {
 public:
  /// Receives the announcements (the engine context sends them on the cloud-state channel).
  using Publish = std::function<void(cloud::CloudStateEvent)>;
  /// A new fetch within this of an equivalent stored one is not announced again.
  static constexpr std::int64_t kRepublishAfterMs = 60'000;

  /// `harnesses` gives the provider of a live report's agent.
  ProviderUsageCache(Publish publish, std::shared_ptr<AuthStatusCache> auth,
                     std::shared_ptr<const adapters::HarnessRegistry> harnesses);

  /// A copy of the stored snapshot of `key`, whatever its age, or nothing.
  std::optional<adapters::ProviderUsageSnapshot> get(const engine::harnesses::HarnessAccountKey& key) const;
  /// The monotonic time at which the snapshot of `key` was stored, or nothing.
  std::optional<std::chrono::steady_clock::time_point> stored_at(
      const engine::harnesses::HarnessAccountKey& key) const;
  /// Removes the snapshots of all of the agent's accounts and marks probes
  /// of the agent running now as invalidated.
  void invalidate(std::string_view agent_id);
  /// How many invalidations of the agent there were so far.
  std::uint64_t generation(std::string_view agent_id) const;
  /// Adds the cached sign-in method of the account, stores the snapshot
  /// (without a live outcome) unless the stored one is newer, and announces
  /// it unless the stored one was equivalent and fetched less than a minute
  /// before; returns the completed snapshot in every case.
  adapters::ProviderUsageSnapshot complete_and_store(const engine::harnesses::HarnessAccountKey& key,
                                                     adapters::ProviderUsageSnapshot snapshot);
  /// The provider of a registered harness; empty for an unknown id.
  std::string provider_of(std::string_view agent_id) const;

  /// Live refreshes of one agent (all its accounts together) start at most
  /// this often...
  static constexpr std::chrono::seconds kLiveAttemptSpacing{180};
  /// ...and not at all for this long after one failed.
  static constexpr std::chrono::seconds kLiveLockOut{1800};

  /// Whether a live refresh of the agent may start at `now`.
  struct LiveSlot {
    enum class Kind { Allowed, Throttled, LockedOut };
    Kind kind = Kind::Allowed;
    /// Throttled and LockedOut: how long until an attempt would be allowed.
    std::chrono::steady_clock::duration retry_after{};
  };
  /// LockedOut while a lock-out runs; else Allowed (recording `now` as the
  /// agent's last attempt) when none was made in the last 180 s; else Throttled.
  LiveSlot try_live_slot(std::string_view agent_id, std::chrono::steady_clock::time_point now);
  /// Locks the agent's live refreshes out for 1800 s from `now`.
  void lock_out(std::string_view agent_id, std::chrono::steady_clock::time_point now);
  /// When the account's figures were last observed (wall-clock ms): the
  /// provider fetch time of a stored snapshot that has a finite row.
  std::optional<std::int64_t> latest_observation(const engine::harnesses::HarnessAccountKey& key) const;

 private:
  struct Stored {
    adapters::ProviderUsageSnapshot snapshot;
    std::chrono::steady_clock::time_point at;
  };

  Publish publish_;
  std::shared_ptr<AuthStatusCache> auth_;
  std::shared_ptr<const adapters::HarnessRegistry> harnesses_;
  mutable std::mutex mutex_;
  std::map<engine::harnesses::HarnessAccountKey, Stored> snapshots_;
  std::map<std::string, std::uint64_t, std::less<>> generations_;

  struct Throttle {
    std::optional<std::chrono::steady_clock::time_point> last_attempt;
    std::optional<std::chrono::steady_clock::time_point> locked_until;
  };
  std::mutex throttle_mutex_;
  std::map<std::string, Throttle, std::less<>> throttles_;
};

/// Stores an agent's live rate-limit report as the usage of the harness
/// account the session runs under (the agent's own login when none): one
/// usage row per window that carries a used percentage (a window without one
/// is skipped with a debug line), from a live event read at `observed_at_ms`.
void record_rate_limits(ProviderUsageCache& cache, std::string_view agent_id,
                        const std::optional<std::string>& account_id,
                        const adapters::RateLimitSnapshot& snapshot, std::uint64_t observed_at_ms);

}  // namespace tavrin::engine::agents
