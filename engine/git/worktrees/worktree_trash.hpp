#pragma once

// Fast worktree removal: one rename moves the worktree directory into a
// `.tavrin-trash` folder beside it (or in the common git directory), git
// forgets the worktree, and a short-lived "worktree-trash" thread deletes the
// directory away from the request. Entries left behind (a failed delete, a
// thread that never started, a process that ended first) are swept once they
// are ten minutes old: after every purge in the same trash folder, and at
// start-up for the folders of every known project.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::git::worktrees {

/// The name of a trash folder.
inline constexpr std::string_view kTrashDirName = ".tavrin-trash";
/// Entries at least this old (by the time stamp in their name) are swept.
inline constexpr std::int64_t kStaleTrashMs = 600'000;

/// Moves a linked worktree into the trash and lets git forget it; the
/// directory is deleted in the background. False (not moved) when the
/// worktree is not safe to move (see `can_move_worktree_to_trash`), there is
/// no common git directory, the rename fails, or git refuses to forget it
/// (the directory is then put back). Error: "git worktree remove failed ({})
/// and the worktree could not be moved back from {}: {}". Blocking.
Result<bool, GitError> try_move_worktree_to_trash(const WorktreeInfo& worktree, std::string_view repo_path,
                                                  const std::vector<std::string>& other_paths, bool force);

/// True for an unlocked linked worktree whose directory (not a symbolic link)
/// has a ".git" file naming its git directory, and, unless `force`, that has
/// no submodules and nothing to commit.
bool can_move_worktree_to_trash(const std::filesystem::path& worktree_path, const WorktreeInfo& worktree,
                                bool force);

/// The trash folder for a worktree: beside it, unless its parent lies inside
/// one of `other_paths` (then in `common_dir`, so the trash never lands in
/// another checkout).
std::filesystem::path worktree_trash_path(const std::filesystem::path& worktree_path,
                                          const std::vector<std::string>& other_paths,
                                          const std::filesystem::path& common_dir);

/// "{ms}-{uuid}-{name}" (or "{ms}-{uuid}" without a name): the entry a
/// worktree directory is moved to, its name cut to 64 characters with each
/// character other than ASCII letters, digits, "-", "." and "_" made "_".
std::string trash_entry_name(const std::filesystem::path& worktree_path, std::int64_t now_ms,
                             const core::Uuid& id);

/// Renames the worktree directory into `trash_root` (created as needed); the
/// new path. An empty trash folder is removed again after a failed rename.
Result<std::filesystem::path, std::error_code> move_worktree_into_trash(
    const std::filesystem::path& trash_root, const std::filesystem::path& worktree_path);

/// "git worktree remove [--force] {path}" for a worktree whose directory is
/// gone. Errors: "git worktree remove failed: {}" (start error), git's trimmed
/// standard error, or "git worktree remove failed".
Result<void, GitError> drop_moved_worktree_entry(std::string_view repo_path, std::string_view worktree_path,
                                                 bool force);

/// Starts a detached "worktree-trash" thread that deletes `entry` and then
/// sweeps `trash_root`; the entry is claimed before it starts. False (claim
/// released, warning logged) when the thread cannot start.
bool spawn_trash_purge(const std::filesystem::path& trash_root, const std::filesystem::path& entry);

/// The purge thread's body: delete, release the claim, sweep, remove an empty root.
void purge_trash_entry(const std::filesystem::path& trash_root, const std::filesystem::path& entry);

/// How a tree is deleted; a missing path is success.
using TreeRemover = std::function<std::error_code(const std::filesystem::path&)>;

/// Deletes `path` with everything below it, once more after 200 ms when that
/// fails; the first failure, or none when done (or nothing was there).
std::optional<std::error_code> delete_trash_entry(const std::filesystem::path& path);
std::optional<std::error_code> delete_trash_entry(const std::filesystem::path& path,
                                                  const TreeRemover& remove);

/// Claims an entry for deletion; false when someone is deleting it already.
bool claim_trash_purge(const std::filesystem::path& path);
/// Gives a claim back.
void release_trash_purge_claim(const std::filesystem::path& path);

/// The time stamp of a name shaped like a trash entry (digits, "-", a
/// version-4 UUID, then nothing or "-" and anything); none otherwise.
std::optional<std::uint64_t> trash_entry_timestamp(std::string_view name);

/// Deletes the stale, unclaimed entry directories of `trash_root` as of
/// `now_ms`; the number deleted. Anything not shaped like an entry stays.
std::size_t sweep_stale_trash(const std::filesystem::path& trash_root, std::int64_t now_ms);

/// Sweeps the trash folders of each repository that exists (beside the
/// repository and in its common git directory), each folder once, and removes
/// the folders it empties.
void sweep_worktree_trash_of_repositories(const std::vector<std::filesystem::path>& repositories);

}  // namespace tavrin::engine::git::worktrees
