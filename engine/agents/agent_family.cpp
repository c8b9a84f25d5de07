#include "engine/agents/agent_family.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::agents {

std::optional<adapters::AdapterFamily> adapter_family_of(
    const std::optional<std::string_view>& agent_id, const std::map<std::string, core::JsonValue>* metadata,
    const FamilyLookup& harnesses) {
  if (metadata) {
    auto pinned = metadata->find("tavrin_adapter_family");
    if (pinned != metadata->end()) {
      const nlohmann::json& value = pinned->second.get();
      if (!value.is_string()) return std::nullopt;
      return adapters::adapter_family_named(value.get_ref<const std::string&>());
    }
  }
  if (!agent_id || !harnesses) return std::nullopt;
  return harnesses(*agent_id);
}

}  // namespace tavrin::engine::agents
