#include "engine/agents/mode_taxonomy_cache.hpp"

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "engine/agents/agent_cache_file.hpp"

namespace tavrin::engine::agents {

namespace {

// The on-disk form: both keys required.
struct ModeTaxonomyRecord {
  std::string current_id;
  std::vector<adapters::ModeInfo> available;
  static constexpr std::string_view record_name = "CachedModeTaxonomy";
  static void fields(auto& f, auto& self) {
    f.field("current_id", self.current_id);
    f.field("available", self.available);
  }
};

detail::CooldownRegister& mode_register() {
  static detail::CooldownRegister reg;
  return reg;
}

}  // namespace

void write_mode_taxonomy_cache(std::string_view agent_id, const CachedModeTaxonomy& taxonomy) {
  if (taxonomy.available.empty()) return;
  auto path = detail::cache_file(agent_id, "-modes.json");
  if (path)
    detail::replace_whole(
        *path, core::write_json_pretty(ModeTaxonomyRecord{taxonomy.current_id, taxonomy.available}));
}

std::optional<CachedModeTaxonomy> read_mode_taxonomy_cache(std::string_view agent_id) {
  auto path = detail::cache_file(agent_id, "-modes.json");
  if (!path) return std::nullopt;
  auto text = core::read_file(*path);
  if (!text) return std::nullopt;
  auto record = core::read_json<ModeTaxonomyRecord>(*text);
  if (!record) return std::nullopt;
  return CachedModeTaxonomy{std::move(record->current_id), std::move(record->available)};
}

void note_mode_discovery(std::string_view agent_id, bool modes_cached, DiscoveryClock::time_point now) {
  mode_register().note(agent_id, !modes_cached, now);
}

bool mode_discovery_cooling_down(std::string_view agent_id, DiscoveryClock::time_point now) {
  return mode_register().cooling_down(agent_id, kDiscoveryCooldown, now);
}

}  // namespace tavrin::engine::agents
