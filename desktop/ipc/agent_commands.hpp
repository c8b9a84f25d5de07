#pragma once

// The agent command family of the front end (camelCase arguments): detection
// of one or all agents, sign-in and usage probes, agent updates and the
// connection test, update checks and the model and mode cache seeds. Each
// command reaches the engine context through the desktop state.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "desktop/app_state.hpp"
#include "desktop/ipc/command_error.hpp"

namespace tavrin::desktop::ipc {

/// Every agent of agents.yaml, detected at once without running anything:
/// `[{"agent_id": ..., "result": {...}}, ...]` in file order; one agent's
/// failure becomes its result (`success` false, the failure as `message`).
Result<nlohmann::ordered_json, CommandError> detect_all_agents(AppState& state);

/// One agent, with the `--version` probe unless its harness is registered at
/// run time.
Result<nlohmann::ordered_json, CommandError> detect_agent_cli(AppState& state, const std::string& agent_id);

/// Sign-in answers as an array of result objects (one agent, or all).
Result<nlohmann::ordered_json, CommandError> agent_auth_probe_command(
    AppState& state, const std::optional<std::string>& agent_id, const std::optional<std::string>& account_id,
    bool refresh, bool finalize_reauth);

/// Provider usage snapshots as an array (one agent, or all).
Result<nlohmann::ordered_json, CommandError> agent_usage_probe_command(
    AppState& state, const std::optional<std::string>& agent_id, const std::optional<std::string>& account_id,
    bool refresh, bool live, const std::optional<std::string>& reason);

/// Replaces an agent's entry (initiator Local) and returns the new agent list.
Result<nlohmann::json, CommandError> update_agent(AppState& state, const nlohmann::json& agent);

/// The connection test of one agent's program.
Result<nlohmann::ordered_json, CommandError> test_agent_connection_command(AppState& state,
                                                                           const std::string& agent_id);

/// `[{"agent_id": ..., <status fields>}, ...]` for one agent, or all when the id is absent or empty.
Result<nlohmann::ordered_json, CommandError> agent_update_check_command(
    AppState& state, const std::optional<std::string>& agent_id);

/// Discovers and caches the agent's models (or modes); the reply is null.
Result<nlohmann::json, CommandError> seed_model_cache(AppState& state, const std::string& agent_id,
                                                      bool force_refresh);
Result<nlohmann::json, CommandError> seed_mode_cache(AppState& state, const std::string& agent_id);

/// `list_harness_descriptors`: one record per registered harness, in
/// registry order: its names, colours, default model, program, minimum
/// version as text, capabilities (enumerations by name, "None" included),
/// whether it was registered at run time, its registry version and icon.
Result<nlohmann::ordered_json, CommandError> list_harness_descriptors(AppState& state);

/// `get_cached_modes` (`agentId`): `{"current_id", "available"}` from the
/// agent's mode cache, or null when it has no usable one.
Result<nlohmann::ordered_json, CommandError> get_cached_modes(const std::string& agent_id);

/// `get_cached_models` (`agentId`): the agent's cached models in file order,
/// `[]` when it has no usable cache.
Result<nlohmann::ordered_json, CommandError> get_cached_models(const std::string& agent_id);

}  // namespace tavrin::desktop::ipc
