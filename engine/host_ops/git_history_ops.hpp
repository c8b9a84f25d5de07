#pragma once

// A repository's history for a remote history view: one page of the log,
// one commit with its files and the commits that touched one file.

#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// One page of the log of `ref_name` (HEAD when none) or of every branch,
/// filtered by `search` when given.
HostOpResult git_log(core::Runtime& runtime, std::string working_dir, std::optional<std::string> ref_name,
                     bool include_all_branches, std::uint32_t skip, std::uint32_t limit,
                     std::optional<std::string> search);
/// One commit with its changed files.
HostOpResult git_commit_show(core::Runtime& runtime, std::string working_dir, std::string hash);
/// One page of the commits that touched `file_path`.
HostOpResult git_file_log(core::Runtime& runtime, std::string working_dir, std::string file_path,
                          std::uint32_t skip, std::uint32_t limit);

}  // namespace tavrin::engine::host_ops
