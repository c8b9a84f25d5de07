#pragma once

// The git program itself, for a remote user setting up a project: whether it
// is installed, with its version and path.

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The git program's status; takes no working directory.
HostOpResult git_check_cli(core::Runtime& runtime);

}  // namespace tavrin::engine::host_ops
