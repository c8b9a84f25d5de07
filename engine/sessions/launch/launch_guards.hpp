#pragma once

// The checks that refuse a launch as early as possible, with their exact
// errors, and the harness account whose environment the agent process gets.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/work_item.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions::launch {

/// The agent of an agent-backed work item; the validation error on `kind`
/// "Only agent-backed work items can run a lifecycle" otherwise.
Result<std::string, SessionServiceError> require_agent_binding(const core::WorkItemFull& work_item);

/// `account_missing` "The account id pinned to this session is invalid. ..."
SessionServiceError account_id_invalid_error(std::string_view agent_id);
/// `account_missing` "The account pinned to this session ({}) {}. ..."
SessionServiceError account_missing_error(std::string_view agent_id, std::string_view account_id,
                                          std::string_view reason);
/// `harness_updating` "{} is being updated to v{}. ..." (without a target:
/// "{} is being updated. ...").
SessionServiceError harness_updating_error(std::string_view agent_id, std::string_view display_name,
                                           const std::optional<std::string>& target_version);
/// `detection_failed` with the detection's own text.
SessionServiceError detection_failed_error(std::string_view agent_id, std::string message);

/// The variables the agent process gets for its account: the system login's
/// stored API key variable, or the one variable pointing the program at a
/// managed account's configuration folder. Account errors as above, with the
/// reasons "is not in the account registry", "belongs to a different agent"
/// and "has no usable config directory".
Result<std::vector<std::pair<std::string, std::string>>, SessionServiceError> resolve_launch_account_env(
    AppContext& ctx, std::string_view harness_id, const std::optional<std::string>& account_id);

/// The spawned process id; the internal error "Agent process exited
/// immediately after spawn" without one.
Result<int, SessionServiceError> require_spawned_pid(std::optional<int> pid);

}  // namespace tavrin::engine::sessions::launch
