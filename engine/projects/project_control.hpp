#pragma once

// The relay's entry to this host's project registry: listing, creating,
// updating, deleting and cloning projects and reading their icons. The
// requests come with the projects subsystem; until then every known request
// is refused as not available.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::projects {

class ProjectControl {
 public:
  /// Runs one project request: project_list, project_create, project_update,
  /// project_delete, project_clone or project_icon_read. Error for any other
  /// subtype: "Unknown project control subtype: {}".
  static Result<nlohmann::json, std::string> dispatch(AppContext& ctx, std::string_view subtype,
                                                      const nlohmann::json& params);
};

}  // namespace tavrin::engine::projects
