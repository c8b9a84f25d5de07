#pragma once

// Each agent's selectable models, kept in `cache/<agent id>-models.json`
// under the data root so the front end and launches have a list without
// starting the agent's program; and the register of agents whose last model
// discovery found nothing, so discovery is not repeated within 60 seconds.
//
// Every reader and writer of that file goes through here. The file is only
// ever replaced whole and never by an empty list; writers report nothing and
// readers treat any fault as no cache.

#include <chrono>
#include <string_view>
#include <vector>

#include "adapters/adapter_types.hpp"

namespace tavrin::engine::agents {

using adapters::ModelOption;

/// How long an agent whose discovery found nothing is not asked again.
inline constexpr std::chrono::seconds kDiscoveryCooldown{60};

/// The clock of the discovery cooldown registers.
using DiscoveryClock = std::chrono::steady_clock;

/// Stores a non-empty list as pretty JSON, replacing the file whole (unique
/// temporary sibling, synced, renamed); an empty list leaves the stored one.
/// Failures are silent.
void write_models_cache(std::string_view agent_id, const std::vector<ModelOption>& models);

/// The stored list; empty when there is no usable file (missing, malformed,
/// one bad element, anything after the array).
std::vector<ModelOption> read_models_cache(std::string_view agent_id);

/// Records one model discovery: an empty result marks the agent at `now`, a
/// non-empty one removes the mark.
void note_model_discovery(std::string_view agent_id, bool empty,
                          DiscoveryClock::time_point now = DiscoveryClock::now());

/// True while the agent is marked and fewer than 60 whole seconds passed
/// since the mark (a mark later than `now` counts as fresh).
bool model_discovery_cooling_down(std::string_view agent_id,
                                  DiscoveryClock::time_point now = DiscoveryClock::now());

}  // namespace tavrin::engine::agents
