#include "adapters/claude/claude_usage_file.hpp"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/time.hpp"

namespace tavrin::adapters::claude {

namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> text_at(const nlohmann::json& document, const char* pointer) {
  const nlohmann::json::json_pointer at(pointer);
  if (!document.contains(at)) return std::nullopt;
  const auto& value = document.at(at);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Milliseconds since the epoch of an RFC 3339 text; none before the epoch.
std::optional<std::int64_t> resets_at_ms(const nlohmann::json& object) {
  auto text = text_member(object, "resets_at");
  if (!text) return std::nullopt;
  auto instant = core::parse_rfc3339(*text);
  if (!instant || instant->time_since_epoch().count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count();
}

std::optional<UsageLimit> limit_from_element(const nlohmann::json& element) {
  auto kind = text_member(element, "kind");
  if (!kind || *kind == "seven_day_overage_included") return std::nullopt;
  const auto* percent = member(element, "percent");
  if (!percent || !percent->is_number()) return std::nullopt;
  UsageLimit limit;
  limit.id = *kind;
  limit.used_percent = percent->get<double>();
  limit.resets_at_ms = resets_at_ms(element);
  limit.scope_model_id = text_at(element, "/scope/model/id");
  limit.scope_model_display_name = text_at(element, "/scope/model/display_name");
  return limit;
}

struct KeyedWindow {
  std::string_view key;
  std::string_view id;
  std::optional<std::string_view> scope_model_id;
};
constexpr std::array<KeyedWindow, 4> kKeyedWindows = {{
    {"five_hour", "session", std::nullopt},
    {"seven_day", "weekly_all", std::nullopt},
    {"seven_day_opus", "weekly_scoped", "opus"},
    {"seven_day_sonnet", "weekly_scoped", "sonnet"},
}};

std::optional<UsageLimit> limit_from_window(const nlohmann::json& utilization, const KeyedWindow& window) {
  const auto* object = member(utilization, window.key);
  if (!object || !object->is_object()) return std::nullopt;
  const auto* used = member(*object, "utilization");
  if (!used || !used->is_number()) return std::nullopt;
  UsageLimit limit;
  limit.id = std::string(window.id);
  limit.used_percent = used->get<double>();
  limit.resets_at_ms = resets_at_ms(*object);
  if (window.scope_model_id) limit.scope_model_id = std::string(*window.scope_model_id);
  return limit;
}

std::vector<UsageLimit> limits_of(const nlohmann::json& utilization) {
  std::vector<UsageLimit> limits;
  const auto* listed = member(utilization, "limits");
  if (listed && listed->is_array()) {
    for (const auto& element : *listed) {
      if (auto limit = limit_from_element(element)) limits.push_back(std::move(*limit));
    }
  }
  if (!limits.empty()) return limits;
  for (const auto& window : kKeyedWindows) {
    if (auto limit = limit_from_window(utilization, window)) limits.push_back(std::move(*limit));
  }
  return limits;
}

ProviderUsageSnapshot unavailable(std::string_view agent_id, std::string_view provider, std::string reason) {
  auto snapshot = empty_usage_snapshot(agent_id, provider);
  snapshot.unavailable_reason = std::move(reason);
  return snapshot;
}

Result<nlohmann::json, std::string> read_state_file(const std::filesystem::path& path) {
  auto bytes = core::read_file_if_exists(path);
  if (!bytes) return unexpected(std::string("read_error"));
  if (!*bytes) return unexpected(std::string("no_data"));
  auto document = nlohmann::json::parse(**bytes, nullptr, false);
  if (document.is_discarded()) return unexpected(std::string("read_error"));
  return document;
}

}  // namespace

ProviderUsageSnapshot read_claude_usage_file(std::string_view agent_id, std::string_view provider,
                                             const std::filesystem::path& dir) {
  auto document = read_state_file(dir / kClaudeStateFileName);
  if (!document) return unavailable(agent_id, provider, std::move(document.error()));
  return claude_usage_from_json(agent_id, provider, *document);
}

ProviderUsageSnapshot claude_usage_from_json(std::string_view agent_id, std::string_view provider,
                                             const nlohmann::json& document) {
  auto snapshot = empty_usage_snapshot(agent_id, provider);
  const auto* cached = member(document, "cachedUsageUtilization");
  if (cached && cached->is_object()) {
    bool owned = true;
    if (auto owner = text_member(*cached, "accountUuid"))
      owned = text_at(document, "/oauthAccount/accountUuid") == owner;
    const auto* utilization = owned ? member(*cached, "utilization") : nullptr;
    if (utilization && utilization->is_object()) {
      snapshot.limits = limits_of(*utilization);
      const auto* fetched = member(*cached, "fetchedAtMs");
      if (!snapshot.limits.empty() && fetched && fetched->is_number_integer() &&
          (fetched->is_number_unsigned() || fetched->get<std::int64_t>() >= 0)) {
        snapshot.provider_fetched_at_ms = fetched->get<std::int64_t>();
      }
    }
  }
  const auto* account = member(document, "oauthAccount");
  if (account && account->is_object()) {
    snapshot.auth_method = UsageAuthMethod::OAuth;
    snapshot.account_email = text_member(*account, "emailAddress");
    snapshot.plan_kind = text_member(*account, "organizationRateLimitTier");
  }
  if (!snapshot.limits.empty() || snapshot.plan_kind || snapshot.account_email) {
    snapshot.availability = UsageAvailability::Available;
    snapshot.source = UsageSource::ConfigFile;
  } else {
    snapshot.unavailable_reason = "no_data";
  }
  return snapshot;
}

std::optional<std::int64_t> claude_usage_fetched_at(const std::filesystem::path& path) {
  auto document = read_state_file(path);
  if (!document) return std::nullopt;
  return claude_usage_from_json("claude-code", "anthropic", *document).provider_fetched_at_ms;
}

}  // namespace tavrin::adapters::claude
