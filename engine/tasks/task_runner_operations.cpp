#include "engine/tasks/task_runner_operations.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::tasks {

Result<nlohmann::json, std::string> task_runner_operations(AppContext& /*ctx*/, std::string_view subtype,
                                                           const nlohmann::json& /*params*/,
                                                           std::shared_ptr<TaskRunner> /*runner*/) {
  return unexpected(fmt::format("{} is not available in this build", subtype));
}

}  // namespace tavrin::engine::tasks
