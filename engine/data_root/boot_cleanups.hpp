#pragma once

// Repairs of the data root that run once while the engine context is built,
// and the removal of a previous tenant's organisation files. None of them can
// fail the caller: each logs its problems and returns.

#include <filesystem>

namespace tavrin::engine::harnesses {
class HarnessAccountStore;
}  // namespace tavrin::engine::harnesses

namespace tavrin::engine::data_root {

/// Runs the orphaned pending-account sweep and logs its outcome: the number
/// of recovered folders when above zero, or the error that ended it.
void run_orphaned_account_sweep(const engine::harnesses::HarnessAccountStore& store);

/// Removes `<root>/assistant-teams` with everything below it; a missing
/// folder is nothing to do, another failure is logged.
void remove_retired_assistant_teams_dir(const std::filesystem::path& root);

/// Removes the previous tenant's organisation files under `root`: the retired
/// assistant-teams folder, org-constitution.md and org-permissions.yaml. A
/// missing file is no failure; other failures are logged and the next file is
/// still tried.
void forget_tenant_files(const std::filesystem::path& root);

}  // namespace tavrin::engine::data_root
