#include "engine/project.hpp"

#include <system_error>

#include "core/atomic_file.hpp"

namespace tavrin::engine {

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

}  // namespace tavrin::engine
