#pragma once

// The remotes of a working directory for a remote user: listing, adding,
// removing, renaming and changing a remote's address.

#include <string>

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The remotes with their addresses.
HostOpResult git_remote_list(core::Runtime& runtime, std::string working_dir);
/// Adds remote `name` at `url`; no data.
HostOpResult git_remote_add(core::Runtime& runtime, std::string working_dir, std::string name,
                            std::string url);
/// Removes remote `name`; no data.
HostOpResult git_remote_remove(core::Runtime& runtime, std::string working_dir, std::string name);
/// Renames remote `old_name` to `new_name`; no data.
HostOpResult git_remote_rename(core::Runtime& runtime, std::string working_dir, std::string old_name,
                               std::string new_name);
/// Points remote `name` at `url`; no data.
HostOpResult git_remote_set_url(core::Runtime& runtime, std::string working_dir, std::string name,
                                std::string url);

}  // namespace tavrin::engine::host_ops
