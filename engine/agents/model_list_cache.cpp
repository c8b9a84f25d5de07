#include "engine/agents/model_list_cache.hpp"

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "engine/agents/agent_cache_file.hpp"

namespace tavrin::engine::agents {

namespace {

constexpr std::string_view kSuffix = "-models.json";

detail::CooldownRegister& model_register() {
  static detail::CooldownRegister reg;
  return reg;
}

}  // namespace

void write_models_cache(std::string_view agent_id, const std::vector<ModelOption>& models) {
  if (models.empty()) return;
  if (auto path = detail::cache_file(agent_id, kSuffix))
    detail::replace_whole(*path, core::write_json_pretty(models));
}

std::vector<ModelOption> read_models_cache(std::string_view agent_id) {
  auto path = detail::cache_file(agent_id, kSuffix);
  if (!path) return {};
  auto text = core::read_file(*path);
  if (!text) return {};
  auto models = core::read_json<std::vector<ModelOption>>(*text);
  return models ? std::move(*models) : std::vector<ModelOption>{};
}

void note_model_discovery(std::string_view agent_id, bool empty, DiscoveryClock::time_point now) {
  model_register().note(agent_id, empty, now);
}

bool model_discovery_cooling_down(std::string_view agent_id, DiscoveryClock::time_point now) {
  return model_register().cooling_down(agent_id, kDiscoveryCooldown, now);
}

}  // namespace tavrin::engine::agents
