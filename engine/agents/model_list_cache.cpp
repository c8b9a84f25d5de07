#include "engine/agents/model_list_cache.hpp"

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "engine/agents/agent_cache_file.hpp"

namespace tavrin::engine::agents {

namespace {
engine::agents::detail::CooldownRegister& model_register() {
  static engine::agents::detail::CooldownRegister reg;
  return reg;
}
}  // namespace

void write_models_cache(std::string_view agent_id, const std::vector<ModelOption>& models) {
  if (models.empty()) return;
  auto path = engine::agents::detail::cache_file(agent_id, "-models.json");
  if (path) engine::agents::detail::replace_whole(*path, core::write_json_pretty(models));
}

std::vector<ModelOption> read_models_cache(std::string_view agent_id) {
  auto path = engine::agents::detail::cache_file(agent_id, "-models.json");
  if (!path) return {};
  auto text = core::read_file(*path);
  if (!text) return {};
  auto models = core::read_json<std::vector<ModelOption>>(*text);
  return models ? std::move(*models) : std::vector<ModelOption>{};
}

void note_model_discovery(std::string_view agent_id, bool empty) {
  model_register().note(agent_id, empty);
}

bool model_discovery_cooling_down(std::string_view agent_id) {
  return model_register().cooling_down(agent_id, kDiscoveryCooldown);
}

}  // namespace tavrin::engine::agents
