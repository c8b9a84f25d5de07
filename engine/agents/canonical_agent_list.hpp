#pragma once

// The one shape in which the configured agents leave the engine: the entries
// of agents.yaml with the agents revision and this run's boot id, so a
// receiver can order lists by (boot id, revision), enriched with what the
// engine knows about each agent right now. After every change of
// agents.yaml the changed list is announced as AgentsUpdated.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/agents_file.hpp"
#include "core/async_lock.hpp"
#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

struct CanonicalAgentList {
  std::uint64_t revision = 0;
  std::string boot_id;
  std::vector<adapters::AgentConfig> items;

  /// The list as a JSON value (keys sorted); every key of every item is
  /// present, absent optional values as null.
  Result<nlohmann::json, std::string> serialize() const;
};

/// One agent entry as the list writes it.
nlohmann::json agent_config_value(const adapters::AgentConfig& entry);

/// Adds to every object item of the value's `items` array: `cli_binary`,
/// `has_cli_path_override`, `auth_status` (with `auth_checked_at` when a
/// fresh cached answer of the agent's own login exists), `login_mode`,
/// `login_terminal_command`, `login_probe_pollable`, `cli_update` and
/// `cli_update_source`. Keys already there are replaced; never fails.
void enrich_agent_list(AppContext& ctx, nlohmann::json& list);

/// After agents.yaml was saved with `entries`: raises the agents revision,
/// drops the changed agent's handshake, sign-in and provider usage cache
/// entries, releases `held_lock`, then builds, enriches and publishes the
/// list as AgentsUpdated (JSON null when it cannot be built). Returns the list.
CanonicalAgentList announce_agents_changed(AppContext& ctx, std::vector<adapters::AgentConfig> entries,
                                           std::string_view agent_id, core::LockGuard held_lock);

}  // namespace tavrin::engine::agents
