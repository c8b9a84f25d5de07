#include "engine/sessions/session_provenance.hpp"

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "engine/app_context.hpp"

namespace tavrin::engine::sessions {

std::string_view adapter_family_text(const std::optional<adapters::AdapterFamily>& family) {
  return family ? adapters::adapter_family_name(*family) : "unknown";
}

std::optional<adapters::AdapterFamily> adapter_family_for_agent(
    const adapters::HarnessRegistry& registry, const std::optional<std::string_view>& agent_id,
    const std::map<std::string, core::JsonValue>* metadata) {
  return engine::agents::adapter_family_of(
      agent_id, metadata, [&registry](std::string_view id) { return registry.adapter_family(id); });
}

Result<std::pair<core::WorkItemFull, std::optional<adapters::AdapterFamily>>, core::CoreError>
resolve_session_provenance(AppContext& ctx, const core::Uuid& work_item_id) {
  core::LockGuard item_lock = ctx.work_items->lock_item(work_item_id);
  std::optional<core::WorkItemFull> cached = ctx.get_work_item(work_item_id);
  if (!cached) {
    auto loaded = ctx.work_items->get(work_item_id);
    if (!loaded) return unexpected(std::move(loaded.error()));
    cached = std::move(*loaded);
  }
  core::WorkItemFull item = std::move(*cached);
  core::AgentBinding* agent = item.agent();
  if (!agent) return std::pair{std::move(item), std::optional<adapters::AdapterFamily>()};
  auto& metadata = agent->harness_state.metadata;
  const std::optional<adapters::AdapterFamily> family =
      adapter_family_for_agent(*ctx.harness_registry, agent->agent_id, &metadata);
  if (metadata.contains(std::string(kAdapterFamilyKey))) return std::pair{std::move(item), family};

  metadata.insert_or_assign(std::string(kAdapterFamilyKey), nlohmann::json(adapter_family_text(family)));
  if (auto saved = ctx.work_items->save(item); !saved) return unexpected(std::move(saved.error()));
  {
    std::unique_lock lock(ctx.work_item_cache->mutex);
    ctx.work_item_cache->put(item);
  }
  return std::pair{std::move(item), family};
}

}  // namespace tavrin::engine::sessions
