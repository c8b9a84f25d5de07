#pragma once

// The host's files for a remote file browser and the agent list: previews
// and whole-file reads on the blocking pool, the agent list on the caller's
// thread. A record that cannot be converted is "Serialize error: {}".

#include <filesystem>
#include <string>

#include "adapters/registry.hpp"
#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The start of the file at `path`, as the engine's preview reads it.
HostOpResult read_file_preview(core::Runtime& runtime, std::string path);
/// The whole file at `path`, up to the engine's size limit.
HostOpResult read_file_content(core::Runtime& runtime, std::string path);
/// The configured agents of `storage_dir`'s agents file, in the list's order.
HostOpResult get_agents(const std::filesystem::path& storage_dir, const adapters::HarnessRegistry* harnesses);

}  // namespace tavrin::engine::host_ops
