#pragma once

// What the loopback project and host routes need of the project registry:
// its three changing operations (provided by the project service; a host
// without it reports them as not available), reading every local project,
// and the identity keys of repository paths.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "engine/projects/project.hpp"

namespace tavrin::engine::projects {

struct CreateProjectInput {
  std::string name;
  std::string repo_path;
  std::optional<std::string> org_tag_id;
  std::optional<std::string> spec_root_path;
};

struct UpdateProjectInput {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> repo_path;
  std::optional<std::string> org_tag_id;
  std::optional<std::string> spec_root_path;
};

/// The registry's operations; each returns every project after the change
/// (`boot_id`, `items`, `revision`) as a JSON object, or an error text such
/// as "Project not found on host: {}".
class ProjectOperations {
 public:
  virtual ~ProjectOperations() = default;
  virtual Result<core::JsonValue, std::string> create_project(const CreateProjectInput& input) = 0;
  virtual Result<core::JsonValue, std::string> update_project(const UpdateProjectInput& input) = 0;
  virtual Result<core::JsonValue, std::string> delete_project(std::string_view id) = 0;
};

/// The projects of the folder that could be read, in directory order; each
/// unreadable file is reported on standard error ("Warning: Failed to load
/// project from {}: {}") and skipped. No projects when the folder is missing;
/// an error when it exists but cannot be listed.
Result<std::vector<ProjectRecord>, std::string> read_project_folder(const std::filesystem::path& dir);

/// The identity key and display name of a repository path.
struct ProjectKey {
  std::optional<std::string> project_key;
  std::optional<std::string> display_name;
};

/// One result per path, in order. Keys come with the project service; until
/// then no path has one.
std::vector<ProjectKey> enrich_project_keys(const std::vector<std::filesystem::path>& repo_paths);

}  // namespace tavrin::engine::projects
