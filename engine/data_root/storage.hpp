#pragma once

// Opening the data root for an engine host: its fixed folders and its
// settings. A host opens it once at start and hands the record to the engine
// context. (The work-item summary index that the desktop also builds here
// comes with the desktop start-up.)

#include <filesystem>

#include "core/app_config.hpp"
#include "core/core_error.hpp"
#include "core/result.hpp"
#include "core/storage_paths.hpp"

namespace tavrin::engine::data_root {

/// The opened data root.
struct Storage {
  core::StoragePaths paths;
  core::AppConfig settings;
};

/// Ensures the root and its standard folders (a missing one is created with
/// its parents and set to 0700; an existing one keeps its mode), then reads
/// `config.toml` (missing: the defaults). The first folder that cannot be
/// made, or a settings file that cannot be read, fails the call. Does all its
/// file work on the calling thread.
Result<Storage, core::CoreError> open_storage(const std::filesystem::path& root);

/// Ensures the root folder alone, as `open_storage` does (created with its
/// parents and set to 0700 when missing), so that a host can take the engine
/// lock inside it before anything else under it is written.
Result<void, core::CoreError> ensure_data_root(const std::filesystem::path& root);

}  // namespace tavrin::engine::data_root
