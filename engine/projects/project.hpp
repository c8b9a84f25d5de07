#pragma once

// The stored project record (one YAML file per project under the `projects`
// folder) and the one read the engine context needs: loading a project by id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::projects {

struct ProjectRecord {
  std::uint32_t schema_version = 1;
  core::Uuid id;
  std::string name;
  std::string repo_path;
  std::optional<std::string> org_tag_id;
  std::optional<std::string> spec_root_path;
  core::SystemTime created_at{};

  static constexpr std::string_view record_name = "ProjectYaml";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("repo_path", self.repo_path);
    f.field("org_tag_id", self.org_tag_id);
    f.field("spec_root_path", self.spec_root_path);
    f.field("created_at", self.created_at);
  }
};

/// Reads `<projects>/<id>.yaml`. A file whose metadata cannot be read is
/// Configuration "Project not found: {id}"; read and parse failures give
/// their `CoreError`.
Result<ProjectRecord, core::CoreError> load_project_by_id(const std::filesystem::path& projects_dir,
                                                          const core::Uuid& id);

/// Every project record of the folder's ".yaml" files, in file-name order. A
/// missing folder gives none; a file that cannot be read or parsed is reported
/// on standard error and skipped. Error: the folder exists but cannot be listed.
Result<std::vector<ProjectRecord>, core::CoreError> load_projects_from_dir(
    const std::filesystem::path& projects_dir);

}  // namespace tavrin::engine::projects
