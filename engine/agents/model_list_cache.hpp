#pragma once

// Each agent's selectable models, kept in `cache/<agent id>-models.json`
// under the data root so the front end and launches have a list without
// starting the agent's program; and the register of agents whose last model
// discovery found nothing, so discovery is not repeated within 60 seconds.
//
// The file is only ever replaced whole and never by an empty list; writers
// report nothing and readers treat any fault as no cache.

#include <chrono>
#include <string_view>
#include <vector>

#include "adapters/adapter_types.hpp"

namespace tavrin::engine::agents {

using adapters::ModelOption;

/// How long an agent whose discovery found nothing is not asked again.
inline constexpr std::chrono::seconds kDiscoveryCooldown{60};

/// Stores a non-empty list (pretty JSON through a `.tmp` sibling and a
/// rename); an empty list leaves the stored one. Failures are silent.
void write_models_cache(std::string_view agent_id, const std::vector<ModelOption>& models);

/// The stored list; empty when there is no usable file (missing, malformed,
/// one bad element, anything after the array).
std::vector<ModelOption> read_models_cache(std::string_view agent_id);

/// Records one model discovery: an empty result marks the agent now, a
/// non-empty one removes the mark.
void note_model_discovery(std::string_view agent_id, bool empty);

/// True while the agent is marked and fewer than 60 whole seconds passed.
bool model_discovery_cooling_down(std::string_view agent_id);

}  // namespace tavrin::engine::agents
