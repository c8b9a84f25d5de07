#include "engine/agents/adapter_family.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace tavrin::engine::agents {

std::string_view adapter_family_name(AdapterFamily family) {
  constexpr std::array<std::string_view, 3> names = {"claude", "codex", "acp"};
  return names[static_cast<std::size_t>(family)];
}

std::optional<HarnessFactory> builtin_harness_factory(std::string_view agent_id) {
  if (agent_id == "claude-code") return HarnessFactory::ClaudeCode;
  if (agent_id == "codex") return HarnessFactory::Codex;
  return std::nullopt;
}

std::optional<AdapterFamily> adapter_family_of(const std::optional<std::string_view>& agent_id,
                                               const std::map<std::string, core::JsonValue>* metadata,
                                               const HarnessLookup& registry) {
  if (metadata) {
    auto pinned = metadata->find("tavrin_adapter_family");
    if (pinned != metadata->end()) {
      const nlohmann::json& value = pinned->second.get();
      if (!value.is_string()) return std::nullopt;
      const auto& text = value.get_ref<const std::string&>();
      if (text == "claude") return AdapterFamily::Claude;
      if (text == "codex") return AdapterFamily::Codex;
      if (text == "acp") return AdapterFamily::Acp;
      return std::nullopt;
    }
  }
  if (!agent_id || !registry) return std::nullopt;
  auto factory = registry(*agent_id);
  if (!factory) return std::nullopt;
  switch (*factory) {
    case HarnessFactory::Acp:
      return AdapterFamily::Acp;
    case HarnessFactory::Codex:
      return *agent_id == "codex" ? std::optional(AdapterFamily::Codex) : std::nullopt;
    case HarnessFactory::ClaudeCode:
      return *agent_id == "claude-code" ? std::optional(AdapterFamily::Claude) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavrin::engine::agents
