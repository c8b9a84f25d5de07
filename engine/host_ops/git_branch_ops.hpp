#pragma once

// The branches of a working directory for a remote user: the lists, the
// inventory with default branch, merged marks and ahead counts, the current
// branch, switching, creating, renaming and deleting.

#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The local branch names.
HostOpResult git_branches(core::Runtime& runtime, std::string working_dir);
/// The local and remote-tracking branch names.
HostOpResult git_branches_all(core::Runtime& runtime, std::string working_dir);
/// Every local and remote-tracking branch with the default branch, the merged
/// marks and the ahead counts.
HostOpResult git_branch_inventory(core::Runtime& runtime, std::string working_dir);
/// The branch name, or JSON null when HEAD names none.
HostOpResult git_detect_branch(core::Runtime& runtime, std::string working_dir);
/// Checks out `branch`; no data.
HostOpResult git_switch_branch(core::Runtime& runtime, std::string working_dir, std::string branch);
/// Creates `name` at `start_point` (HEAD when none), checked out when asked; no data.
HostOpResult git_branch_create(core::Runtime& runtime, std::string working_dir, std::string name,
                               std::optional<std::string> start_point, bool checkout);
/// Renames `old_name` (the current branch when none) to `new_name`; no data.
HostOpResult git_branch_rename(core::Runtime& runtime, std::string working_dir,
                               std::optional<std::string> old_name, std::string new_name);
/// Deletes a local branch; no data.
HostOpResult git_branch_delete(core::Runtime& runtime, std::string working_dir, std::string name, bool force);

}  // namespace tavrin::engine::host_ops
