#pragma once

// The task-runner requests of remote users (listing, starting and cancelling launch configurations and
// tasks), served by the host's task runner; the requests come with the task runner.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::tasks {

class TaskRunner;

/// Runs one request of the family with the engine context, its subtype and
/// parameters. Until the subsystem lands every request fails with "{subtype}
/// is not available in this build".
Result<nlohmann::json, std::string> task_runner_operations(AppContext& ctx, std::string_view subtype,
                                                           const nlohmann::json& params,
                                                           std::shared_ptr<TaskRunner> runner);

}  // namespace tavrin::engine::tasks
