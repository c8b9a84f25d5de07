#include "engine/data_root/storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tavrin::engine::data_root {

namespace {

Result<void, core::CoreError> ensure_dir(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return {};
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return unexpected(core::CoreError::io(core::IoError::from_errno("create", dir, error.value())));
  if (::chmod(dir.c_str(), 0700) != 0)
    return unexpected(core::CoreError::io(core::IoError::from_errno("chmod", dir, errno)));
  return {};
}

}  // namespace

Result<void, core::CoreError> ensure_data_root(const std::filesystem::path& root) {
  return ensure_dir(root);
}

Result<Storage, core::CoreError> open_storage(const std::filesystem::path& root) {
  auto paths = core::StoragePaths::create(root);
  for (const auto* dir :
       {&paths.root, &paths.work_items, &paths.tavrins, &paths.workflow_runs, &paths.claude_sessions,
        &paths.codex_sessions, &paths.audit, &paths.methodologies, &paths.projects, &paths.chunk_wal,
        &paths.schedule_runs, &paths.harness_accounts_dir, &paths.plugins}) {
    TAVRIN_TRY(ensure_dir(*dir));
  }
  auto settings = core::load_app_config(paths.config_file);
  if (!settings) return unexpected(std::move(settings.error()));
  return Storage{std::move(paths), std::move(*settings)};
}

}  // namespace tavrin::engine::data_root
