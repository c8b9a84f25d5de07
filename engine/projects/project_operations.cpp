#include "engine/projects/project_operations.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/record.hpp"

namespace tavrin::engine::projects {

Result<std::vector<ProjectRecord>, std::string> read_project_folder(const std::filesystem::path& dir) {
  std::error_code error;
  // A data root where no project was ever added has no folder yet.
  if (std::filesystem::status(dir, error).type() == std::filesystem::file_type::not_found || error)
    return std::vector<ProjectRecord>();
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".yaml") files.push_back(it->path());
  }
  if (error) return unexpected(error.message());
  std::vector<ProjectRecord> projects;
  for (const auto& path : files) {
    auto text = core::read_file(path);
    if (!text) {
      std::fprintf(stderr, "Warning: Failed to load project from %s: %s\n", path.c_str(),
                   text.error().display().c_str());
      continue;
    }
    auto project = core::read_yaml<ProjectRecord>(*text);
    if (!project) {
      std::fprintf(stderr, "Warning: Failed to load project from %s: %s\n", path.c_str(),
                   project.error().display().c_str());
      continue;
    }
    projects.push_back(std::move(*project));
  }
  return projects;
}

std::vector<ProjectKey> enrich_project_keys(const std::vector<std::filesystem::path>& repo_paths) {
  return std::vector<ProjectKey>(repo_paths.size());
}

}  // namespace tavrin::engine::projects
