#pragma once

// The start-up sweep of worktree trash: once per run, the stale entries left
// in the trash folders of every stored project's repository are deleted.

#include <filesystem>

namespace tavrin::engine::projects {

/// Starts the detached "worktree-trash-sweep" thread over the projects of
/// `projects_dir`; a failure to start is logged. Call once at start-up.
void start_worktree_trash_startup_sweep(std::filesystem::path projects_dir);

/// The start-up sweep's body: sweeps each project's trash folders (beside the
/// repository and in its common git directory), each folder once.
void sweep_worktree_trash_on_startup(const std::filesystem::path& projects_dir);

}  // namespace tavrin::engine::projects
