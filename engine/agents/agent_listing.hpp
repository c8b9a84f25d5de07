#pragma once

// The host's agent list as remote users and the loopback agent route read it:
// the entries of agents.yaml under a storage directory, merged with the
// defaults of every registered harness.

#include <filesystem>
#include <string>
#include <vector>

#include "adapters/agents_file.hpp"
#include "core/result.hpp"

namespace tavrin::engine::agents {

/// The agent records of `storage_dir/agents.yaml` in file order, then a default
/// entry for every harness of `registry` the file lacks. Errors: those of
/// `load_agents_file` ("Failed to read agents file: {}", "Failed to parse
/// agents file: {}").
Result<std::vector<adapters::AgentConfig>, std::string> get_agents(const std::filesystem::path& storage_dir,
                                                                   const adapters::HarnessRegistry& registry);

}  // namespace tavrin::engine::agents
