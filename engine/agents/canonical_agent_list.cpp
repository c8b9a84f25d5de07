#include "engine/agents/canonical_agent_list.hpp"

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/record.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/agents/auth_status_cache.hpp"
#include "engine/agents/handshake_cache.hpp"
#include "engine/agents/provider_usage_cache.hpp"
#include "engine/agents/status_probe.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/process_boot_id.hpp"
#include "engine/harnesses/codex_update_service.hpp"
#include "engine/harnesses/harness_update_service.hpp"

namespace tavrin::engine::agents {

namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json cli_update_value(const engine::harnesses::HarnessUpdateStatus& status) {
  json value = core::to_ordered_json<engine::harnesses::HarnessUpdateStatus, json>(status);
  value.erase("error");
  return value;
}

json version_source_value(const adapters::LatestVersionSource& source) {
  json value = json::object();
  value["kind"] = std::string(adapters::source_kind(source));
  if (const auto* npm = std::get_if<adapters::NpmVersionSource>(&source)) value["package"] = npm->package;
  if (const auto* github = std::get_if<adapters::GithubReleaseVersionSource>(&source))
    value["repo"] = github->repo;
  return value;
}

// How the harness signs in, as the front end offers it.
void add_login_fields(json& item, const adapters::SharedDescriptor& harness) {
  if (!harness) {
    item["login_mode"] = "none";
    item["login_terminal_command"] = nullptr;
    item["login_probe_pollable"] = false;
    return;
  }
  const StatusProbe probe = login_status_probe(*harness);
  const auto& inner = innermost_probe(probe);
  const bool none = std::holds_alternative<NotApplicableStatusProbe>(inner.kind);
  const bool guided = harness->id == adapters::kClaudeCodeId || harness->id == adapters::kCodexId;
  item["login_mode"] = none ? "none" : guided ? "guided" : "terminal";
  item["login_terminal_command"] =
      !none && !guided ? optional_text(harness_display_binary(*harness)) : json(nullptr);
  item["login_probe_pollable"] = !none && !std::holds_alternative<AcpHandshakeStatusProbe>(inner.kind);
}

engine::harnesses::HarnessUpdateStatusMap update_status_snapshot(const AppContext& ctx) {
  engine::harnesses::HarnessUpdateStatusMap statuses;
  if (ctx.harness_update && ctx.harness_update->statuses()) {
    std::shared_lock lock(ctx.harness_update->statuses()->mutex);
    statuses = ctx.harness_update->statuses()->statuses;
  }
  if (ctx.codex_update) {
    if (auto codex = ctx.codex_update->state()) statuses[std::string(adapters::kCodexId)] = codex->status;
  }
  return statuses;
}

}  // namespace

json agent_config_value(const adapters::AgentConfig& entry) {
  json item = json::object();
  item["id"] = entry.id;
  item["name"] = entry.name;
  item["provider"] = entry.provider;
  item["model"] = entry.model;
  item["enabled"] = entry.enabled;
  item["validated"] = entry.validated;
  item["validated_at"] = optional_text(entry.validated_at);
  item["color"] = entry.color;
  item["default_system_prompt"] = optional_text(entry.default_system_prompt);
  item["tool_permissions"] = core::to_ordered_json<adapters::ToolPermissionSet, json>(entry.tool_permissions);
  item["cli_path"] = optional_text(entry.cli_path);
  item["default_reasoning_effort"] = optional_text(entry.default_reasoning_effort);
  item["default_permission_mode"] = optional_text(entry.default_permission_mode);
  item["default_collaboration_mode"] = optional_text(entry.default_collaboration_mode);
  item["default_account_id"] = optional_text(entry.default_account_id);
  return item;
}

Result<json, std::string> CanonicalAgentList::serialize() const {
  try {
    json list = json::object();
    list["revision"] = revision;
    list["boot_id"] = boot_id;
    json array = json::array();
    for (const auto& entry : items) array.push_back(agent_config_value(entry));
    list["items"] = std::move(array);
    return list;
  } catch (const std::exception& error) {
    return unexpected(std::string(error.what()));
  }
}

void enrich_agent_list(AppContext& ctx, json& list) {
  if (!list.is_object()) return;
  auto items = list.find("items");
  if (items == list.end() || !items->is_array()) return;
  const auto statuses = update_status_snapshot(ctx);
  auto& registry = *ctx.harness_registry;
  for (auto& item : *items) {
    if (!item.is_object()) continue;
    const auto id_field = item.find("id");
    const bool has_id = id_field != item.end() && id_field->is_string();
    const std::string id = has_id ? id_field->get<std::string>() : std::string();
    const auto harness = has_id ? registry.get(id) : nullptr;
    if (has_id)
      item["cli_binary"] = harness ? optional_text(harness_display_binary(*harness)) : json(nullptr);
    const auto cli_path = item.find("cli_path");
    item["has_cli_path_override"] = cli_path != item.end() && !cli_path->is_null();
    if (has_id) {
      if (auto entry = ctx.auth_status_cache->get_fresh(engine::harnesses::HarnessAccountKey::system(id))) {
        item["auth_status"] = std::string(engine::agents::as_str(entry->status));
        item["auth_checked_at"] = entry->checked_at;
      } else {
        item["auth_status"] = "unknown";
        item.erase("auth_checked_at");
      }
    }
    add_login_fields(item, harness);
    auto status = has_id ? statuses.find(id) : statuses.end();
    item["cli_update"] = cli_update_value(
        status != statuses.end() ? status->second : engine::harnesses::HarnessUpdateStatus{});
    item["cli_update_source"] =
        harness ? version_source_value(harness->latest_version_source) : version_source_value({});
  }
}

CanonicalAgentList announce_agents_changed(AppContext& ctx, std::vector<adapters::AgentConfig> entries,
                                           std::string_view agent_id, core::LockGuard held_lock) {
  const std::uint64_t revision = ctx.agents_revision->fetch_add(1) + 1;
  ctx.handshake_cache->invalidate(agent_id);
  ctx.auth_status_cache->invalidate(agent_id);
  ctx.provider_usage_cache->invalidate(agent_id);
  held_lock.unlock();

  CanonicalAgentList list{revision, cloud::process_boot_id(), std::move(entries)};
  auto value = list.serialize();
  json payload = value ? std::move(*value) : json(nullptr);
  enrich_agent_list(ctx, payload);
  ctx.send_cloud_state(cloud::AgentsUpdated{std::move(payload)});
  return list;
}

}  // namespace tavrin::engine::agents
