#pragma once

// The worktrees of a repository for a remote user: listing, adding (on a
// branch, on a pull request's head, or under a name the engine picks) and
// removing, and fetching a pull request's head into its private ref. A
// worktree in a reply has every key but the pull request's, null where unset.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/git/worktrees/pr_worktree.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The repository's worktrees; JSON null when one cannot be converted.
HostOpResult git_worktree_list(core::Runtime& runtime, std::string working_dir);
/// Adds a worktree at `path` on `branch` (created from `base_ref` when
/// `new_branch`); the new worktree.
HostOpResult git_worktree_add(core::Runtime& runtime, std::string working_dir, std::string path,
                              std::string branch, bool new_branch, std::optional<std::string> base_ref,
                              bool force);
/// The worktree of a pull request, its head fetched inside `gate`.
HostOpResult git_worktree_add_from_pr(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                                      git::worktrees::PrWorktreeRequest request);
/// A worktree under a name the engine picks.
HostOpResult git_auto_create_worktree(core::Runtime& runtime, std::string working_dir);
/// Fetches request `number`'s head from `remote` inside `gate`; its private ref and commit.
HostOpResult git_pr_fetch_head(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                               std::string working_dir, std::string remote, bool gitlab,
                               std::uint64_t number);
/// Removes the worktree; sessions and terminals running in it are left as
/// they are. On success the failure of the branch deletion that followed, if any.
HostRemovalResult git_worktree_remove(core::Runtime& runtime, std::string working_dir,
                                      std::string worktree_path, bool force, bool delete_branch);

}  // namespace tavrin::engine::host_ops
