#include "adapters/provider_usage.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace tavrin::adapters {

std::string_view as_str(AuthProbeMethod method) {
  return method == AuthProbeMethod::OAuth ? "oauth" : "api_key";
}

LiveRefreshReason parse_live_refresh_reason(const std::optional<std::string>& text) {
  if (!text) return LiveRefreshReason::Manual;
  const std::string_view reason = core::trim(*text);
  if (reason.empty() || reason == "manual") return LiveRefreshReason::Manual;
  if (reason == "launch") return LiveRefreshReason::Launch;
  if (reason == "focus") return LiveRefreshReason::Focus;
  return LiveRefreshReason::Scheduled;
}

ProviderUsageSnapshot empty_usage_snapshot(std::string_view agent_id, std::string_view provider) {
  ProviderUsageSnapshot snapshot;
  snapshot.agent_id = std::string(agent_id);
  snapshot.provider = std::string(provider);
  snapshot.availability = UsageAvailability::Unknown;
  snapshot.checked_at_ms = std::max<std::int64_t>(0, core::now_ms());
  return snapshot;
}

nlohmann::ordered_json usage_snapshot_json(const ProviderUsageSnapshot& snapshot) {
  return core::to_ordered_json(snapshot);
}

nlohmann::json usage_snapshot_value(const ProviderUsageSnapshot& snapshot) {
  nlohmann::json value = core::to_ordered_json<ProviderUsageSnapshot, nlohmann::json>(snapshot);
  value.erase("auth_method");
  if (snapshot.auth_method) write_auth_method_entry(value, "auth_method", *snapshot.auth_method);
  return value;
}

void write_auth_method_entry(nlohmann::json& object, std::string_view key, UsageAuthMethod method) {
  object[std::string(key)] = std::string(as_str(method));
}

}  // namespace tavrin::adapters
