#pragma once

// Process-local answers of the agents' sign-in probes, per agent account.
// An answer counts as fresh for 300 seconds after it was stored; entries are
// replaced, never aged out. Probes of one account run one at a time through
// that account's probe lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/provider_usage.hpp"
#include "core/async_lock.hpp"
#include "engine/harnesses/harness_account_store.hpp"

namespace tavrin::engine::agents {

/// The sign-in status of one account, in the order of its stored values 0 to 3.
enum class AuthStatus { Authenticated, LoggedOut, Unknown, NotApplicable };
constexpr std::array<std::pair<AuthStatus, std::string_view>, 4> enum_names(AuthStatus) {
  return {{{AuthStatus::Authenticated, "authenticated"},
           {AuthStatus::LoggedOut, "logged_out"},
           {AuthStatus::Unknown, "unknown"},
           {AuthStatus::NotApplicable, "not_applicable"}}};
}
/// "authenticated", "logged_out", "unknown" or "not_applicable".
std::string_view as_str(AuthStatus status);

/// One cached answer.
struct AuthStatusEntry {
  std::optional<std::string> detail;
  /// Wall-clock time of the answer, in milliseconds since the Unix epoch.
  std::uint64_t checked_at = 0;
  std::optional<adapters::AuthProbeMethod> method;
  AuthStatus status = AuthStatus::Unknown;
  friend bool operator==(const AuthStatusEntry&, const AuthStatusEntry&) = default;
};

class AuthStatusCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  /// How long a stored answer counts as fresh (exactly this age still does).
  static constexpr std::chrono::seconds kFreshFor{300};

  /// Over the monotonic clock, or `clock` in tests.
  explicit AuthStatusCache(Clock clock = {});

  /// A copy of the entry of `key` stored at most 300 s ago, or none.
  std::optional<AuthStatusEntry> get_fresh(const engine::harnesses::HarnessAccountKey& key) const;
  /// A copy of the entry of `key` whatever its age, or none.
  std::optional<AuthStatusEntry> peek(const engine::harnesses::HarnessAccountKey& key) const;
  /// Stores `entry` stamped with the current monotonic time, replacing an older one.
  void insert(const engine::harnesses::HarnessAccountKey& key, AuthStatusEntry entry);
  /// Removes the entries of all of the agent's accounts.
  void invalidate(std::string_view agent_id);
  /// The probe lock of `key`, created on first use and kept for the process's life.
  std::shared_ptr<core::AsyncMutex> probe_lock(const engine::harnesses::HarnessAccountKey& key);

 private:
  struct Stamped {
    AuthStatusEntry entry;
    std::chrono::steady_clock::time_point stored_at;
  };

  std::chrono::steady_clock::time_point now() const;

  Clock clock_;
  mutable std::mutex mutex_;
  std::map<engine::harnesses::HarnessAccountKey, Stamped> entries_;
  std::map<engine::harnesses::HarnessAccountKey, std::shared_ptr<core::AsyncMutex>> probe_locks_;
};

}  // namespace tavrin::engine::agents
