#pragma once

// One harness account's provider usage: the rows of its usage windows with
// their percentages and reset times, its plan, sign-in method and e-mail, and
// the outcome of a live refresh when the call asked for one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::adapters {

enum class UsageAvailability { Available, Unsupported, Unknown };
constexpr std::array<std::pair<UsageAvailability, std::string_view>, 3> enum_names(UsageAvailability) {
  return {{{UsageAvailability::Available, "available"},
           {UsageAvailability::Unsupported, "unsupported"},
           {UsageAvailability::Unknown, "unknown"}}};
}

/// How an account signed in.
enum class AuthProbeMethod { OAuth, ApiKey };
constexpr std::array<std::pair<AuthProbeMethod, std::string_view>, 2> enum_names(AuthProbeMethod) {
  return {{{AuthProbeMethod::OAuth, "oauth"}, {AuthProbeMethod::ApiKey, "api_key"}}};
}
/// "oauth" or "api_key".
std::string_view as_str(AuthProbeMethod method);

using UsageAuthMethod = AuthProbeMethod;

enum class UsageSource { ConfigFile, LiveEvent, RolloutFile, Mixed };
constexpr std::array<std::pair<UsageSource, std::string_view>, 4> enum_names(UsageSource) {
  return {{{UsageSource::ConfigFile, "config_file"},
           {UsageSource::LiveEvent, "live_event"},
           {UsageSource::RolloutFile, "rollout_file"},
           {UsageSource::Mixed, "mixed"}}};
}

enum class LiveRefreshStatus { Refreshed, AlreadyFresh, Throttled, LockedOut, Unsupported, Disabled, Failed };
constexpr std::array<std::pair<LiveRefreshStatus, std::string_view>, 7> enum_names(LiveRefreshStatus) {
  return {{{LiveRefreshStatus::Refreshed, "refreshed"},
           {LiveRefreshStatus::AlreadyFresh, "already_fresh"},
           {LiveRefreshStatus::Throttled, "throttled"},
           {LiveRefreshStatus::LockedOut, "locked_out"},
           {LiveRefreshStatus::Unsupported, "unsupported"},
           {LiveRefreshStatus::Disabled, "disabled"},
           {LiveRefreshStatus::Failed, "failed"}}};
}

/// What set a live refresh off.
enum class LiveRefreshReason { Manual, Launch, Focus, Scheduled };
constexpr std::array<std::pair<LiveRefreshReason, std::string_view>, 4> enum_names(LiveRefreshReason) {
  return {{{LiveRefreshReason::Manual, "manual"},
           {LiveRefreshReason::Launch, "launch"},
           {LiveRefreshReason::Focus, "focus"},
           {LiveRefreshReason::Scheduled, "scheduled"}}};
}
/// Trimmed "manual", "launch" or "focus" give themselves (case-sensitive);
/// absent or blank gives manual; any other text gives scheduled.
LiveRefreshReason parse_live_refresh_reason(const std::optional<std::string>& text);

struct UsageLimit {
  std::string id;
  double used_percent = 0;
  std::optional<std::uint32_t> window_minutes;
  std::optional<std::int64_t> resets_at_ms;
  std::optional<std::string> scope_model_id;
  std::optional<std::string> scope_model_display_name;

  static constexpr std::string_view record_name = "UsageLimit";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("used_percent", self.used_percent);
    f.field("window_minutes", self.window_minutes);
    f.field("resets_at_ms", self.resets_at_ms);
    f.field("scope_model_id", self.scope_model_id);
    f.field("scope_model_display_name", self.scope_model_display_name);
  }
  friend bool operator==(const UsageLimit&, const UsageLimit&) = default;
};

struct LiveRefreshOutcome {
  LiveRefreshStatus status = LiveRefreshStatus::Unsupported;
  std::optional<std::int64_t> retry_after_ms;
  std::optional<std::int64_t> fresh_for_ms;
  std::optional<std::string> reason;

  static constexpr std::string_view record_name = "LiveRefreshOutcome";
  static void fields(auto& f, auto& self) {
    f.field("status", self.status);
    f.field("retry_after_ms", self.retry_after_ms);
    f.field("fresh_for_ms", self.fresh_for_ms);
    f.field("reason", self.reason);
  }
  friend bool operator==(const LiveRefreshOutcome&, const LiveRefreshOutcome&) = default;
};

struct ProviderUsageSnapshot {
  std::string agent_id;
  /// The managed account; absent for the harness's own login.
  std::optional<std::string> account_id;
  std::string provider;
  UsageAvailability availability = UsageAvailability::Unknown;
  std::optional<std::string> unavailable_reason;
  std::optional<std::string> plan_kind;
  std::optional<UsageAuthMethod> auth_method;
  std::optional<std::string> account_email;
  std::optional<std::int64_t> provider_fetched_at_ms;
  std::int64_t checked_at_ms = 0;
  std::optional<UsageSource> source;
  std::vector<UsageLimit> limits;
  /// The outcome of the live refresh this very call asked for.
  std::optional<LiveRefreshOutcome> live_refresh;

  static constexpr std::string_view record_name = "ProviderUsageSnapshot";
  static void fields(auto& f, auto& self) {
    f.field("agent_id", self.agent_id);
    f.field("account_id", self.account_id);
    f.field("provider", self.provider);
    f.field("availability", self.availability);
    f.field("unavailable_reason", self.unavailable_reason);
    f.field("plan_kind", self.plan_kind);
    f.field("auth_method", self.auth_method);
    f.field("account_email", self.account_email);
    f.field("provider_fetched_at_ms", self.provider_fetched_at_ms);
    f.field("checked_at_ms", self.checked_at_ms);
    f.field("source", self.source);
    f.field("limits", self.limits);
    f.field("live_refresh", self.live_refresh);
  }
  friend bool operator==(const ProviderUsageSnapshot&, const ProviderUsageSnapshot&) = default;
};

/// A snapshot of `agent_id` and `provider` with availability unknown,
/// `checked_at_ms` now (0 before the epoch), no rows and nothing else.
ProviderUsageSnapshot empty_usage_snapshot(std::string_view agent_id, std::string_view provider);

/// The command form: keys in field order, absent optional keys left out.
nlohmann::ordered_json usage_snapshot_json(const ProviderUsageSnapshot& snapshot);
/// The generic form (sorted keys), as relayed and announced.
nlohmann::json usage_snapshot_value(const ProviderUsageSnapshot& snapshot);
/// Puts `key` with "oauth" or "api_key" into `object`.
void write_auth_method_entry(nlohmann::json& object, std::string_view key, UsageAuthMethod method);

}  // namespace tavrin::adapters
