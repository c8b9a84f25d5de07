#pragma once

// Each agent's modes (one current, the available ones) as its adapter last
// reported them, kept in `cache/<agent id>-modes.json` under the data root,
// and the register of agents whose last mode discovery left no modes. Same
// rules as the model list cache.

#include <optional>
#include <string_view>

#include "adapters/adapter_types.hpp"
#include "engine/agents/model_list_cache.hpp"

namespace tavrin::engine::agents {

/// The cached state of one agent: `current_id` (may be empty) and `available`.
using CachedModeTaxonomy = adapters::AgentModes;

/// Stores a taxonomy whose `available` list is not empty, replacing the file
/// whole as the model list cache does; silent on failure.
void write_mode_taxonomy_cache(std::string_view agent_id, const CachedModeTaxonomy& taxonomy);

/// The stored taxonomy; none when there is no usable file (both keys are required).
std::optional<CachedModeTaxonomy> read_mode_taxonomy_cache(std::string_view agent_id);

/// Records one mode discovery: no modes now cached marks the agent at `now`,
/// modes remove the mark.
void note_mode_discovery(std::string_view agent_id, bool modes_cached,
                         DiscoveryClock::time_point now = DiscoveryClock::now());

/// True while the agent is marked and fewer than 60 whole seconds passed
/// since the mark (a mark later than `now` counts as fresh).
bool mode_discovery_cooling_down(std::string_view agent_id,
                                 DiscoveryClock::time_point now = DiscoveryClock::now());

}  // namespace tavrin::engine::agents
