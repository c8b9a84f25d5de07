#pragma once

// Each agent's modes (one current, the available ones) as its adapter last
// reported them, kept in `cache/<agent id>-modes.json` under the data root,
// and the register of agents whose last mode discovery left no modes. Same
// rules as the model list cache.

#include <optional>
#include <string_view>

#include "adapters/adapter_types.hpp"

namespace tavrin::engine::agents {

/// The cached state of one agent: `current_id` (may be empty) and `available`.
using CachedModeTaxonomy = adapters::AgentModes;

/// Stores a taxonomy whose `available` list is not empty; silent on failure.
void write_mode_taxonomy_cache(std::string_view agent_id, const CachedModeTaxonomy& taxonomy);

/// The stored taxonomy; none when there is no usable file (both keys are required).
std::optional<CachedModeTaxonomy> read_mode_taxonomy_cache(std::string_view agent_id);

/// Records one mode discovery: no modes now cached marks the agent, modes remove the mark.
void note_mode_discovery(std::string_view agent_id, bool modes_cached);

/// True while the agent is marked and fewer than 60 whole seconds passed.
bool mode_discovery_cooling_down(std::string_view agent_id);

}  // namespace tavrin::engine::agents
