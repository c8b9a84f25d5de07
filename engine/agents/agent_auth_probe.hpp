#pragma once

// Whether an agent's command-line program is signed in, for its own login
// ("system") or a managed account. Answers are cached for 300 seconds per
// agent and account, probes of one account never run twice at once, and a
// changed answer for an agent's own login republishes the agent list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/agents/auth_status_cache.hpp"
#include "engine/agents/status_probe.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

struct AgentAuthProbeResult {
  std::string agent_id;
  /// The managed account; absent for the system login.
  std::optional<std::string> account_id;
  engine::agents::AuthStatus auth_status = engine::agents::AuthStatus::Unknown;
  std::optional<adapters::AuthProbeMethod> method;
  /// Wall-clock time of the answer in milliseconds since the Unix epoch.
  std::uint64_t checked_at = 0;
  std::optional<std::string> detail;

  friend bool operator==(const AgentAuthProbeResult&, const AgentAuthProbeResult&) = default;
};

/// The command form: keys in field order, absent optional keys left out.
nlohmann::ordered_json auth_probe_result_json(const AgentAuthProbeResult& result);
/// The same keys as a generic value (sorted).
nlohmann::json auth_probe_result_value(const AgentAuthProbeResult& result);

/// The key of the account a caller asks to probe: blank or absent is the
/// system login; a managed account must be valid, belong to claude-code or
/// codex, exist in the account registry and belong to this agent.
Result<engine::harnesses::HarnessAccountKey, std::string> resolve_probe_account(
    AppContext& ctx, std::string_view agent_id, const std::optional<std::string>& account_id);

/// The core probe of one agent and account; without `refresh` a fresh cached
/// answer is returned at once. Errors: the account texts, agents.yaml read
/// texts, "Agent not found: {}", "Unknown agent: {}".
Result<AgentAuthProbeResult, std::string> probe_agent_auth(AppContext& ctx, std::string_view agent_id,
                                                           const std::optional<std::string>& account_id,
                                                           bool refresh);

/// `probe_agent_auth`, and with an account, `refresh`, `finalize_reauth` and
/// an authenticated answer, the account's re-authentication is recorded
/// (failures are warnings only).
Result<AgentAuthProbeResult, std::string> agent_auth_probe(AppContext& ctx, std::string_view agent_id,
                                                           const std::optional<std::string>& account_id,
                                                           bool refresh, bool finalize_reauth);

/// The system login of every agent of agents.yaml, probed at once, in file
/// order; a failing agent becomes an unknown answer carrying its error text.
Result<std::vector<AgentAuthProbeResult>, std::string> agent_auth_probe_all(AppContext& ctx, bool refresh);

/// Runs a status recipe with a snapshot of the process environment; never fails.
StatusProbeOutcome run_auth_probe(const StatusProbe& recipe, const std::string& program,
                                  const std::vector<std::string>& cli_args,
                                  const std::vector<std::pair<std::string, std::string>>& cli_env,
                                  const std::vector<std::pair<std::string, std::string>>& account_env,
                                  const std::optional<std::string>& home);

}  // namespace tavrin::engine::agents
