#include "desktop/ipc/agent_commands.hpp"

#include <future>

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/record.hpp"
#include "engine/agents/agent_auth_probe.hpp"
#include "engine/agents/agent_control.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/agents/agent_update.hpp"
#include "engine/agents/agent_update_check.hpp"
#include "engine/agents/mode_taxonomy_cache.hpp"
#include "engine/agents/model_discovery.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/agents/provider_usage_probe.hpp"
#include "engine/app_context.hpp"

namespace tavrin::desktop::ipc {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::optional<std::string> present(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

ordered_json status_entry(const std::string& agent_id, const engine::harnesses::HarnessUpdateStatus& status) {
  ordered_json entry = ordered_json::object();
  entry["agent_id"] = agent_id;
  const ordered_json fields = core::to_ordered_json(status);
  for (const auto& [key, value] : fields.items()) entry[key] = value;
  return entry;
}

}  // namespace

Result<ordered_json, CommandError> detect_all_agents(AppState& state) {
  auto& ctx = *state.context;
  auto path = ctx.agents_file_path();
  if (!path) return unexpected(CommandError::internal(path.error()));
  auto file = adapters::load_agents_file(*path, *ctx.harness_registry);
  if (!file) return unexpected(CommandError::internal(file.error()));
  std::vector<std::future<Result<engine::agents::AgentDetectResult, std::string>>> detections;
  for (const auto& entry : file->agents) {
    detections.push_back(std::async(std::launch::async, [&ctx, id = entry.id] {
      return engine::agents::detect_agent(ctx, id, engine::agents::DetectionMode::LocateOnly, false);
    }));
  }
  ordered_json results = ordered_json::array();
  for (std::size_t i = 0; i < detections.size(); ++i) {
    auto detected = detections[i].get();
    engine::agents::AgentDetectResult result;
    if (detected) {
      result = std::move(*detected);
    } else {
      result.message = std::move(detected.error());
    }
    ordered_json element = ordered_json::object();
    element["agent_id"] = file->agents[i].id;
    element["result"] = engine::agents::detect_result_json(result);
    results.push_back(std::move(element));
  }
  return results;
}

Result<ordered_json, CommandError> detect_agent_cli(AppState& state, const std::string& agent_id) {
  auto harness = state.context->harness_registry->get(agent_id);
  const auto mode = harness && harness->is_dynamic ? engine::agents::DetectionMode::LocateOnly
                                                   : engine::agents::DetectionMode::VersionProbe;
  auto result = engine::agents::detect_agent(*state.context, agent_id, mode, false);
  if (!result) return unexpected(CommandError::internal(result.error()));
  return engine::agents::detect_result_json(*result);
}

Result<ordered_json, CommandError> agent_auth_probe_command(AppState& state,
                                                            const std::optional<std::string>& agent_id,
                                                            const std::optional<std::string>& account_id,
                                                            bool refresh, bool finalize_reauth) {
  if (present(account_id) && !present(agent_id)) {
    return unexpected(CommandError::validation("agent_id", "account_id requires agent_id"));
  }
  ordered_json results = ordered_json::array();
  if (present(agent_id)) {
    auto result =
        engine::agents::agent_auth_probe(*state.context, *agent_id, account_id, refresh, finalize_reauth);
    if (!result) return unexpected(CommandError::internal(result.error()));
    results.push_back(engine::agents::auth_probe_result_json(*result));
  } else {
    auto all = engine::agents::agent_auth_probe_all(*state.context, refresh);
    if (!all) return unexpected(CommandError::internal(all.error()));
    for (const auto& r : *all) results.push_back(engine::agents::auth_probe_result_json(r));
  }
  return results;
}

Result<ordered_json, CommandError> agent_usage_probe_command(AppState& state,
                                                             const std::optional<std::string>& agent_id,
                                                             const std::optional<std::string>& account_id,
                                                             bool refresh, bool live,
                                                             const std::optional<std::string>& reason) {
  if (present(account_id) && !present(agent_id)) {
    return unexpected(CommandError::validation("agent_id", "account_id requires agent_id"));
  }
  ordered_json snapshots = ordered_json::array();
  if (present(agent_id)) {
    const auto started = std::chrono::steady_clock::now();
    auto live_reason = live ? std::optional(adapters::parse_live_refresh_reason(reason)) : std::nullopt;
    auto snapshot = engine::agents::probe_agent_usage(*state.context, *agent_id, present(account_id),
                                                      live || refresh, live_reason, started);
    if (!snapshot) return unexpected(CommandError::internal(snapshot.error()));
    snapshots.push_back(adapters::usage_snapshot_json(*snapshot));
  } else {
    auto all = engine::agents::probe_usage_for_all_agents(*state.context, refresh);
    if (!all) return unexpected(CommandError::internal(all.error()));
    for (const auto& s : *all) snapshots.push_back(adapters::usage_snapshot_json(s));
  }
  return snapshots;
}

Result<json, CommandError> update_agent(AppState& state, const json& agent) {
  auto entry = core::read_json_value<adapters::AgentConfig>(agent);
  if (!entry) return unexpected(CommandError::validation("agent", entry.error().display()));
  auto list = engine::agents::agent_update(*state.context, std::move(*entry), engine::Caller::Local);
  if (!list) return unexpected(CommandError::internal(list.error()));
  auto value = list->serialize();
  json payload = value ? std::move(*value) : json(nullptr);
  engine::agents::enrich_agent_list(*state.context, payload);
  return payload;
}

Result<ordered_json, CommandError> test_agent_connection_command(AppState& state,
                                                                 const std::string& agent_id) {
  auto result = engine::agents::test_agent_connection(*state.context, agent_id);
  if (!result) return unexpected(CommandError::internal(result.error()));
  return engine::agents::detect_result_json(*result);
}

Result<ordered_json, CommandError> agent_update_check_command(AppState& state,
                                                              const std::optional<std::string>& agent_id) {
  ordered_json statuses = ordered_json::array();
  if (present(agent_id)) {
    auto one = engine::agents::spawn_check(state.context->harness_update, *agent_id);
    if (!one) return unexpected(CommandError::internal(one.error()));
    statuses.push_back(status_entry(one->first, one->second));
  } else {
    auto all = engine::agents::check_updates_for_all_agents(state.context->harness_update);
    if (!all) return unexpected(CommandError::internal(all.error()));
    for (const auto& [id, status] : *all) statuses.push_back(status_entry(id, status));
  }
  return statuses;
}

Result<json, CommandError> seed_model_cache(AppState& state, const std::string& agent_id,
                                            bool force_refresh) {
  (void)engine::agents::discover_and_cache_models(*state.context, agent_id, force_refresh);
  return json(nullptr);
}

Result<json, CommandError> seed_mode_cache(AppState& state, const std::string& agent_id) {
  (void)engine::agents::discover_and_cache_modes(*state.context, agent_id);
  return json(nullptr);
}

Result<ordered_json, CommandError> list_harness_descriptors(AppState& state) {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
  };
  ordered_json infos = ordered_json::array();
  for (const auto& descriptor : state.context->harness_registry->snapshot()) {
    ordered_json info = ordered_json::object();
    info["id"] = descriptor->id;
    info["provider"] = descriptor->provider;
    info["display_name"] = descriptor->display_name;
    info["abbreviation"] = descriptor->abbreviation;
    info["is_default"] = descriptor->is_default;
    info["default_color"] = descriptor->default_color;
    info["default_color_var"] = descriptor->default_color_var;
    info["default_model"] = optional_text(descriptor->default_model);
    info["cli_binary"] = descriptor->cli_binary;
    info["min_version"] = descriptor->min_version.to_string();
    info["caps"] = core::to_ordered_json(descriptor->caps);
    info["is_dynamic"] = descriptor->is_dynamic;
    info["registry_version"] = optional_text(descriptor->registry_version);
    info["icon_url"] = optional_text(descriptor->icon);
    infos.push_back(std::move(info));
  }
  return infos;
}

Result<ordered_json, CommandError> get_cached_modes(const std::string& agent_id) {
  auto taxonomy = engine::agents::read_mode_taxonomy_cache(agent_id);
  if (!taxonomy) return ordered_json(nullptr);
  return core::to_ordered_json(*taxonomy);
}

Result<ordered_json, CommandError> get_cached_models(const std::string& agent_id) {
  ordered_json models = ordered_json::array();
  for (const auto& model : engine::agents::read_models_cache(agent_id))
    models.push_back(core::to_ordered_json(model));
  return models;
}

}  // namespace tavrin::desktop::ipc
