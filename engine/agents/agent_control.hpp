#pragma once

// The relay's entry to this host's agents: the ten host-control agent
// subtypes a remote client may send. Each request's parameters are read by
// one set of rules, its engine operation runs, and its result becomes one
// JSON reply or one error text. The desktop and the daemon answer alike.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "adapters/agents_file.hpp"
#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

/// Runs one agent-control request: `agent_list`, `agent_test`,
/// `agent_update`, `agent_detect`, `agent_auth_probe`, `agent_cli_update`,
/// `agent_list_modes`, `agent_usage_probe`, `agent_list_models` or
/// `agent_update_check` (compared exactly). Parameters other than an object
/// count as absent. Errors: "Unknown agent control subtype: {}",
/// "agent_cli_update requires agent_id", "account_id requires agent_id",
/// "Invalid agent input: {}", or the engine operation's own text.
Result<nlohmann::json, std::string> handle_agent_control(AppContext& ctx, std::string_view subtype,
                                                         const nlohmann::json& params);

/// Reads an `AgentConfig` given as a JSON object (or array of its fifteen
/// values); tool permission keys left out read as "always_ask". The error is
/// the reader's description.
Result<adapters::AgentConfig, std::string> read_agent_input(const nlohmann::json& value);

}  // namespace tavrin::engine::agents
