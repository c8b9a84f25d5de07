#include "engine/sessions/launch/launch_lookups.hpp"

#include "adapters/registry.hpp"
#include "core/text.hpp"

namespace tavrin::engine::sessions::launch {

Result<std::shared_ptr<adapters::AgentAdapter>, SessionServiceError> adapter_for_agent(
    const adapters::HarnessRegistry& registry, std::string_view agent_id, const std::string& cli_path) {
  adapters::SharedDescriptor descriptor = registry.get(agent_id);
  if (!descriptor)
    return unexpected(SessionServiceError::agent(std::string(agent_id), "unknown_agent",
                                                 "Unknown agent: " + std::string(agent_id)));
  return adapters::HarnessRegistry::instantiate_adapter(std::move(descriptor), cli_path);
}

std::optional<std::string> first_non_empty(const std::optional<std::string>& first,
                                           const std::optional<std::string>& second,
                                           const std::optional<std::string>& third) {
  for (const auto* candidate : {&first, &second, &third}) {
    if (*candidate && !(*candidate)->empty()) return **candidate;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_harness_account_id(const std::optional<std::string>& requested,
                                                      const core::WorkItemFull& work_item,
                                                      const std::optional<std::string>& default_account_id) {
  auto trimmed = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string_view value = core::trim(*text);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  };
  if (auto id = trimmed(requested)) return id;
  if (auto id = trimmed(work_item.harness_account_id)) return id;
  if (const core::AgentBinding* agent = work_item.agent()) {
    const auto& conversation = agent->harness_state.conversation_id;
    if (conversation && !conversation->empty()) return std::string("system");
  }
  return trimmed(default_account_id);
}

std::string summarize_current_task(std::string_view prompt) {
  const std::string_view text = core::trim(prompt);
  if (text.size() <= 120) return std::string(text);
  std::string summary(core::truncate_utf8(text, 117));
  summary += "...";
  return summary;
}

}  // namespace tavrin::engine::sessions::launch
