#pragma once

// The host's folders for a remote folder picker: listing one folder and
// creating one. Both run their file work as one job on the blocking pool; a
// job that never completed is "Task join error: {}".

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// Creates exactly one folder at `path` (a leading "~" expanded against the
/// home folder); the created path. Errors: "A folder path is required",
/// "Path is not valid UTF-8", "Folder path must be absolute: {}", "A file or
/// folder already exists at {}", "Parent folder does not exist: {}", "Failed
/// to create folder {}: {}".
Result<std::string, std::string> create_folder_job(const std::string& path,
                                                   const std::optional<std::filesystem::path>& home);

/// The listing's entries; "Serialize error: {}" when they cannot be converted.
HostOpResult browse_directory(core::Runtime& runtime, std::string path, bool show_hidden);
/// {"path": created path}, the home folder taken from the environment.
HostOpResult create_directory(core::Runtime& runtime, std::string path);

}  // namespace tavrin::engine::host_ops
