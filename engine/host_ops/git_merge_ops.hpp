#pragma once

// Merges, rebases and conflicts for a remote user: merging a branch, the
// local merge between two worktrees with its preflight, the conflict view
// with its side checkouts, and the steps that continue, skip or abort a
// stopped merge, rebase or cherry-pick.

#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "engine/git/conflicts.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The merge's outcome.
HostOpResult git_merge(core::Runtime& runtime, std::string working_dir, std::string branch, bool no_ff);
/// No data.
HostOpResult git_merge_abort(core::Runtime& runtime, std::string working_dir);
/// Concludes a stopped merge; no data.
HostOpResult git_merge_continue(core::Runtime& runtime, std::string working_dir);
/// Merges `source_branch` into the checked-out branch when both heads are
/// still the expected ones; the outcome.
HostOpResult git_merge_local(core::Runtime& runtime, std::string working_dir, std::string source_branch,
                             std::string expected_dest_branch, std::string expected_dest_head,
                             std::string expected_source_head);
/// What a local merge from `source_dir` would meet; every state key present, null where unknown.
HostOpResult git_merge_preflight(core::Runtime& runtime, std::string working_dir, std::string source_branch,
                                 std::string source_dir);
/// The conflict view of one file; a side without a version is named null,
/// so the versions can be sent back as they are.
HostOpResult git_conflict_contents(core::Runtime& runtime, std::string working_dir, std::string file_path,
                                   std::optional<git::ConflictVersions> original);
/// Checks out one side ("ours" or "theirs") of conflicted files; no data.
HostOpResult git_checkout_side(core::Runtime& runtime, std::string working_dir,
                               std::vector<std::string> files, std::string side);
/// The rebase's outcome.
HostOpResult git_rebase(core::Runtime& runtime, std::string working_dir, std::string onto, bool autostash);
/// No data.
HostOpResult git_rebase_abort(core::Runtime& runtime, std::string working_dir);
/// No data.
HostOpResult git_rebase_skip(core::Runtime& runtime, std::string working_dir);
/// No data.
HostOpResult git_rebase_continue(core::Runtime& runtime, std::string working_dir);
/// No data.
HostOpResult git_cherry_pick_continue(core::Runtime& runtime, std::string working_dir);
/// No data.
HostOpResult git_cherry_pick_abort(core::Runtime& runtime, std::string working_dir);
/// No data.
HostOpResult git_cherry_pick_skip(core::Runtime& runtime, std::string working_dir);

}  // namespace tavrin::engine::host_ops
