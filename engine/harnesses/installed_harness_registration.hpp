#pragma once

// Installed harnesses become dynamic harnesses of the registry, and the start
// of each engine repairs what it finds out of line: curated brand colours and
// the agent rows of agents.yaml.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/agents_file.hpp"
#include "adapters/registry.hpp"
#include "core/result.hpp"
#include "engine/harnesses/installed_harness_storage.hpp"

namespace tavrin::engine::harnesses {

/// The curated brand colour of a known ACP harness id, or none.
std::optional<std::string_view> default_acp_harness_color(std::string_view id);

/// The registry descriptor of one installed row (provider "acp", the ACP factory).
adapters::SharedDescriptor dynamic_harness_descriptor(const InstalledHarness& row);

/// Registers every ready row, in order. A row whose id is a built-in harness
/// is skipped with a warning; one already registered is passed over.
void register_installed_harnesses(const std::vector<InstalledHarness>& rows,
                                  adapters::HarnessRegistry& registry);

/// The agents.yaml row a newly installed harness gets.
adapters::AgentConfig fresh_acp_agent_row(const InstalledHarness& row);

/// Keep or drop one agent row at start-up: a dynamic harness's row stays only
/// while the harness is installed; any other row stays when its id is
/// installed or a built-in harness. Drops are logged.
bool should_keep_agent_row(const adapters::HarnessRegistry& registry,
                           const std::set<std::string, std::less<>>& installed,
                           const adapters::AgentConfig& row);

/// The start-up reconcile: one attempt at the lock; with it, curated colours
/// repainted (and saved), rows registered, agents.yaml brought in line;
/// without it, only the unlocked snapshot registered. Returns the error that
/// ended it, already logged.
Result<void, InstalledHarnessStorageError> reconcile_installed_harnesses(
    const std::filesystem::path& root, const std::filesystem::path& agents_file,
    adapters::HarnessRegistry& registry);

}  // namespace tavrin::engine::harnesses
