#include "engine/projects/project.hpp"

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/log.hpp"

namespace tavrin::engine::projects {

Result<ProjectRecord, core::CoreError> load_project_by_id(const std::filesystem::path& projects_dir,
                                                          const core::Uuid& id) {
  const auto path = projects_dir / (id.to_string() + ".yaml");
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) {
    return unexpected(core::CoreError::configuration("Project not found: " + id.to_string()));
  }
  auto text = core::read_file(path);
  if (!text) return unexpected(core::CoreError::io(std::move(text.error())));
  auto record = core::read_yaml<ProjectRecord>(*text);
  if (!record) return unexpected(core::CoreError::yaml(record.error().display()));
  return std::move(*record);
}

Result<std::vector<ProjectRecord>, core::CoreError> load_projects_from_dir(
    const std::filesystem::path& projects_dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::exists(projects_dir, error)) return std::vector<ProjectRecord>();
  std::vector<fs::path> files;
  for (fs::directory_iterator it(projects_dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".yaml") files.push_back(it->path());
  }
  if (error) {
    return unexpected(
        core::CoreError::io(core::IoError::from_errno("read projects folder", projects_dir, error.value())));
  }
  std::sort(files.begin(), files.end());
  std::vector<ProjectRecord> projects;
  for (const fs::path& file : files) {
    auto text = core::read_file(file);
    if (!text) {
      log::early("failed to read project " + file.string() + ": " + text.error().display());
      continue;
    }
    auto record = core::read_yaml<ProjectRecord>(*text);
    if (!record) {
      log::early("failed to parse project " + file.string() + ": " + record.error().display());
      continue;
    }
    projects.push_back(std::move(*record));
  }
  return projects;
}

}  // namespace tavrin::engine::projects
