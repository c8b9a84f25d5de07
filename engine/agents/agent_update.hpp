#pragma once

// Changes of one agent entry of agents.yaml and the connection test of an
// agent's program. Every writer takes the agents-file lock, re-reads the
// file under it, saves and announces the change.

#include <optional>
#include <string>
#include <string_view>

#include "adapters/agents_file.hpp"
#include "core/result.hpp"
#include "engine/agents/agent_detect_result.hpp"
#include "engine/agents/canonical_agent_list.hpp"
#include "engine/app_context.hpp"

namespace tavrin::engine::agents {

/// Replaces the agent's entry whole and announces the change. A Remote
/// caller may change `cli_path` only to where this host's own detection
/// finds the program (compared after canonicalisation); otherwise it fails
/// with the refusal text and nothing is written. Errors also: the
/// agents.yaml texts and "Agent not found: {}".
Result<CanonicalAgentList, std::string> agent_update(AppContext& ctx, adapters::AgentConfig entry,
                                                     Caller initiator);

/// Checks that the agent's program is present, runs and is the expected
/// program; a failing custom path is reported in the result, never saved.
/// Errors: the agents.yaml texts, "Agent not found: {}", "Unknown agent: {}"
/// and those of the detection it hands over to.
Result<AgentDetectResult, std::string> test_agent_connection(AppContext& ctx, std::string_view agent_id);

/// Sets or clears the agent's `default_account_id`; an unchanged value
/// writes and announces nothing.
Result<void, std::string> update_agent_entry_for_account(AppContext& ctx, std::string_view agent_id,
                                                         const std::optional<std::string>& account_id);

}  // namespace tavrin::engine::agents
