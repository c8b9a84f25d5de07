#pragma once

// The small choices a launch makes before it starts an agent: the adapter of
// a harness, the session's model, the harness account it runs under, and the
// short text stored as the session's current task.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/registry.hpp"
#include "core/result.hpp"
#include "core/work_item.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::adapters {
class AgentAdapter;
}

namespace tavrin::engine::sessions::launch {

/// The adapter of the harness of `registry` named `agent_id` (exact
/// comparison) for the detected program; the agent error `unknown_agent`
/// "Unknown agent: {}" for an id the registry does not know.
Result<std::shared_ptr<adapters::AgentAdapter>, SessionServiceError> adapter_for_agent(
    const adapters::HarnessRegistry& registry, std::string_view agent_id, const std::string& cli_path);

/// The first candidate that is present and not empty (not trimmed).
std::optional<std::string> first_non_empty(const std::optional<std::string>& first,
                                           const std::optional<std::string>& second,
                                           const std::optional<std::string>& third);

/// The harness account a session runs under, each candidate trimmed of
/// Unicode white space: the requested one; else the work item's own; else
/// "system" when an agent-backed work item holds a saved conversation; else
/// the agent's default account; else none.
std::optional<std::string> resolve_harness_account_id(const std::optional<std::string>& requested,
                                                      const core::WorkItemFull& work_item,
                                                      const std::optional<std::string>& default_account_id);

/// The trimmed prompt, cut to at most 117 bytes on a character boundary plus
/// "..." when longer than 120 bytes.
std::string summarize_current_task(std::string_view prompt);

}  // namespace tavrin::engine::sessions::launch
