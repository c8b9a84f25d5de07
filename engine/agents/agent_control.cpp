#include "engine/agents/agent_control.hpp"

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/record.hpp"
#include "engine/agents/agent_auth_probe.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/agents/agent_update.hpp"
#include "engine/agents/agent_update_check.hpp"
#include "engine/agents/canonical_agent_list.hpp"
#include "engine/agents/model_discovery.hpp"
#include "engine/agents/provider_usage_probe.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/process_boot_id.hpp"

namespace tavrin::engine::agents {

namespace {

using nlohmann::json;

// Parameters by the shared rules: texts only when strings, booleans only when booleans.
class Params {
 public:
  explicit Params(const json& params) : params_(params.is_object() ? &params : nullptr) {}

  std::optional<std::string> text(std::string_view key) const {
    const json* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }
  std::string text_or_empty(std::string_view key) const { return text(key).value_or(std::string()); }
  bool non_empty(std::string_view key) const {
    auto value = text(key);
    return value && !value->empty();
  }
  bool flag(std::string_view key) const {
    const json* value = find(key);
    return value && value->is_boolean() && value->get<bool>();
  }
  json raw(std::string_view key) const {
    const json* value = find(key);
    return value ? *value : json(nullptr);
  }

 private:
  const json* find(std::string_view key) const {
    if (!params_) return nullptr;
    auto it = params_->find(std::string(key));
    return it == params_->end() ? nullptr : &*it;
  }
  const json* params_;
};

json enriched_list(AppContext& ctx, const CanonicalAgentList& list) {
  auto value = list.serialize();
  json payload = value ? std::move(*value) : json(nullptr);
  enrich_agent_list(ctx, payload);
  return payload;
}

json update_status_value(const engine::harnesses::HarnessUpdateStatus& status) {
  return core::to_ordered_json<engine::harnesses::HarnessUpdateStatus, json>(status);
}

json model_value(const adapters::ModelOption& model) {
  return json{{"value", model.value},
              {"display_name", model.display_name},
              {"description", model.description ? json(*model.description) : json(nullptr)}};
}

Result<json, std::string> agent_list(AppContext& ctx) {
  auto snapshot = ctx.read_agents_file();
  if (!snapshot) return unexpected(std::move(snapshot.error()));
  return enriched_list(
      ctx, CanonicalAgentList{snapshot->revision, snapshot->boot_id, std::move(snapshot->agents)});
}

Result<json, std::string> auth_probe(AppContext& ctx, const Params& p) {
  if (p.non_empty("account_id") && !p.non_empty("agent_id")) {
    return unexpected(std::string("account_id requires agent_id"));
  }
  const bool refresh = p.flag("refresh");
  json statuses = json::array();
  if (p.non_empty("agent_id")) {
    auto result =
        agent_auth_probe(ctx, *p.text("agent_id"), p.text("account_id"), refresh, p.flag("finalize_reauth"));
    if (!result) return unexpected(std::move(result.error()));
    statuses.push_back(auth_probe_result_value(*result));
  } else {
    auto results = agent_auth_probe_all(ctx, refresh);
    if (!results) return unexpected(std::move(results.error()));
    for (const auto& r : *results) statuses.push_back(auth_probe_result_value(r));
  }
  return json{{"statuses", std::move(statuses)}};
}

Result<json, std::string> usage_probe(AppContext& ctx, const Params& p) {
  if (p.non_empty("account_id") && !p.non_empty("agent_id")) {
    return unexpected(std::string("account_id requires agent_id"));
  }
  const bool refresh = p.flag("refresh");
  const bool live = p.flag("live");
  const adapters::LiveRefreshReason reason = adapters::parse_live_refresh_reason(p.text("reason"));
  json snapshots = json::array();
  if (p.non_empty("agent_id")) {
    const auto started = std::chrono::steady_clock::now();
    auto snapshot = probe_agent_usage(ctx, *p.text("agent_id"), p.text("account_id"), live || refresh,
                                      live ? std::optional(reason) : std::nullopt, started);
    if (!snapshot) return unexpected(std::move(snapshot.error()));
    snapshots.push_back(adapters::usage_snapshot_value(*snapshot));
  } else {
    auto all = probe_usage_for_all_agents(ctx, refresh);
    if (!all) return unexpected(std::move(all.error()));
    for (const auto& s : *all) snapshots.push_back(adapters::usage_snapshot_value(s));
  }
  return json{{"snapshots", std::move(snapshots)}};
}

Result<json, std::string> update_check(AppContext& ctx, const Params& p) {
  json statuses = json::array();
  auto add = [&statuses](const std::pair<std::string, engine::harnesses::HarnessUpdateStatus>& pair) {
    statuses.push_back(json{{"agent_id", pair.first}, {"status", update_status_value(pair.second)}});
  };
  if (p.non_empty("agent_id")) {
    auto one = spawn_check(ctx.harness_update, *p.text("agent_id"));
    if (!one) return unexpected(std::move(one.error()));
    add(*one);
  } else {
    auto all = check_updates_for_all_agents(ctx.harness_update);
    if (!all) return unexpected(std::move(all.error()));
    for (const auto& pair : *all) add(pair);
  }
  return json{{"statuses", std::move(statuses)}};
}

Result<json, std::string> cli_update(AppContext& ctx, const Params& p) {
  if (!p.non_empty("agent_id")) return unexpected(std::string("agent_cli_update requires agent_id"));
  auto outcome = ctx.harness_update->start_cli_update(*p.text("agent_id"));
  if (!outcome) return unexpected(std::move(outcome.error()));
  return json{{"outcome", outcome->already_in_progress ? "already_in_progress" : "started"},
              {"revision", outcome->revision},
              {"boot_id", outcome->boot_id},
              {"status", update_status_value(outcome->status)}};
}

json list_models(AppContext& ctx, const Params& p) {
  const std::string id = p.text_or_empty("agent_id");
  json models = json::array();
  auto harness = ctx.harness_registry->get(id);
  if (harness && harness->caps.supports_model_discovery) {
    for (const auto& model : discover_and_cache_models(ctx, id, p.flag("refresh")))
      models.push_back(model_value(model));
  }
  return json{{"models", std::move(models)}};
}

json list_modes(AppContext& ctx, const Params& p) {
  const std::string id = p.text_or_empty("agent_id");
  json reply{{"current_id", ""}, {"modes", json::array()}};
  auto harness = ctx.harness_registry->get(id);
  if (!harness || !harness->caps.supports_mode_discovery) return reply;
  auto modes = discover_and_cache_modes(ctx, id);
  if (!modes) return reply;
  reply["current_id"] = modes->current_id;
  for (const auto& mode : modes->available) {
    reply["modes"].push_back(
        json{{"id", mode.id},
             {"name", mode.name},
             {"description", mode.description ? json(*mode.description) : json(nullptr)}});
  }
  return reply;
}

}  // namespace

Result<adapters::AgentConfig, std::string> read_agent_input(const json& value) {
  auto entry = core::read_json_value<adapters::AgentConfig>(value);
  if (!entry) return unexpected(entry.error().display());
  // A remote caller's missing permission keys ask, whatever agents.yaml defaults to.
  if (value.is_object()) {
    auto permissions = value.find("tool_permissions");
    if (permissions != value.end() && permissions->is_object()) {
      auto& set = entry->tool_permissions;
      const std::pair<const char*, adapters::PermissionDefault*> keys[] = {
          {"edit", &set.edit},           {"write", &set.write},
          {"bash", &set.bash},           {"read", &set.read},
          {"glob", &set.glob},           {"grep", &set.grep},
          {"web_fetch", &set.web_fetch}, {"web_search", &set.web_search}};
      for (const auto& [key, member] : keys) {
        if (!permissions->contains(key)) *member = adapters::PermissionDefault::AlwaysAsk;
      }
    }
  }
  return std::move(*entry);
}

Result<json, std::string> handle_agent_control(AppContext& ctx, std::string_view subtype,
                                               const json& params) {
  const Params p(params);
  if (subtype == "agent_list") return agent_list(ctx);
  if (subtype == "agent_test") {
    auto result = test_agent_connection(ctx, p.text_or_empty("agent_id"));
    if (!result) return unexpected(std::move(result.error()));
    return detect_result_value(*result);
  }
  if (subtype == "agent_update") {
    auto entry = read_agent_input(p.raw("agent"));
    if (!entry) return unexpected("Invalid agent input: " + entry.error());
    auto list = agent_update(ctx, std::move(*entry), Caller::Remote);
    if (!list) return unexpected(std::move(list.error()));
    return enriched_list(ctx, *list);
  }
  if (subtype == "agent_detect") {
    auto result = detect_agent(ctx, p.text_or_empty("agent_id"), DetectionMode::LocateOnly, false);
    if (!result) return unexpected(std::move(result.error()));
    return detect_result_value(*result);
  }
  if (subtype == "agent_auth_probe") return auth_probe(ctx, p);
  if (subtype == "agent_cli_update") return cli_update(ctx, p);
  if (subtype == "agent_list_modes") return list_modes(ctx, p);
  if (subtype == "agent_usage_probe") return usage_probe(ctx, p);
  if (subtype == "agent_list_models") return list_models(ctx, p);
  if (subtype == "agent_update_check") return update_check(ctx, p);
  return unexpected("Unknown agent control subtype: " + std::string(subtype));
}

}  // namespace tavrin::engine::agents
