#include "engine/sessions/launch/agent_launch_defaults.hpp"

#include "adapters/agents_file.hpp"
#include "core/atomic_file.hpp"
#include "core/yaml_text.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

std::optional<std::string> string_at(const core::Node& entry, std::string_view key) {
  const core::Node* value = entry.find(key);
  if (!value || value->kind() != core::NodeKind::String) return std::nullopt;
  return value->as_string();
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

AgentLaunchDefaults read_agent_launch_defaults(const std::filesystem::path& agents_file,
                                               std::string_view agent_id) {
  auto text = core::read_file(agents_file);
  if (!text) return {};
  auto document = core::parse_yaml(*text);
  if (!document || !document->is_object()) return {};
  const core::Node* agents = document->find("agents");
  if (!agents || !agents->is_array()) return {};
  for (const core::Node& entry : agents->items()) {
    if (!entry.is_object()) continue;
    const core::Node* id = entry.find("id");
    if (!id || id->kind() != core::NodeKind::String || id->as_string() != agent_id) continue;
    AgentLaunchDefaults defaults;
    defaults.default_reasoning_effort = string_at(entry, "default_reasoning_effort");
    defaults.default_permission_mode = string_at(entry, "default_permission_mode");
    defaults.default_collaboration_mode = string_at(entry, "default_collaboration_mode");
    defaults.model = non_empty(string_at(entry, "model"));
    defaults.default_account_id = non_empty(string_at(entry, "default_account_id"));
    return defaults;
  }
  return {};
}

std::optional<std::string> read_codex_cli_path_override(
    const adapters::HarnessRegistry& registry, const std::optional<std::filesystem::path>& agents_file) {
  if (!agents_file) return std::nullopt;
  auto file = adapters::load_agents_file(*agents_file, registry);
  if (!file) return std::nullopt;
  for (const auto& entry : file->agents) {
    if (entry.id == "codex") return entry.cli_path;
  }
  return std::nullopt;
}

}  // namespace tavrin::engine::sessions::launch
