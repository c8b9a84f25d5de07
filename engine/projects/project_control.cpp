#include "engine/projects/project_control.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::projects {

namespace {
constexpr std::array<std::string_view, 6> kSubtypes = {"project_list",   "project_create",
                                                       "project_update", "project_delete",
                                                       "project_clone",  "project_icon_read"};
}

Result<nlohmann::json, std::string> ProjectControl::dispatch(AppContext& /*ctx*/, std::string_view subtype,
                                                             const nlohmann::json& /*params*/) {
  if (std::find(kSubtypes.begin(), kSubtypes.end(), subtype) == kSubtypes.end())
    return unexpected(fmt::format("Unknown project control subtype: {}", subtype));
  return unexpected(fmt::format("the project request {} is not available in this build", subtype));
}

}  // namespace tavrin::engine::projects
