#pragma once

// Where worktrees chosen by the system go: a sibling directory of the
// repository named after it, avoiding paths that a listed worktree or an
// existing file already occupies. Also the automatic identity of a worktree
// nobody named (branch "auto/{suffix}", directory "{repo}-{suffix}"), and the
// path comparisons the worktree layer shares.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::git::worktrees {

/// The components of `path` as compared by the worktree layer: the root, then
/// every name; repeated separators, a trailing separator and "." components
/// after the first are dropped, ".." stays as written.
std::vector<std::string> path_components(const std::filesystem::path& path);

/// True when `a` and `b` have the same components (see `path_components`).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

/// Orders paths by their components, so a key with and without a trailing
/// separator is the same map key.
struct PathComponentsLess {
  using is_transparent = void;
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

/// The canonical form of `path` as text (invalid UTF-8 replaced); none when it
/// cannot be resolved (it does not exist).
std::optional<std::string> canonical_text(const std::filesystem::path& path);

/// The branch made into a leaf name: at most 40 bytes of ASCII letters,
/// digits, "-", "." and "_", no run of "-", no "-" or "." at either end. None
/// when nothing usable remains.
std::optional<std::string> sanitize_branch_for_path(std::string_view branch);

/// "{parent}/{repo name}-{leaf}" beside the repository ("." without a parent,
/// "repo" when the path names no directory).
std::string sibling_worktree_dir(std::string_view repo_path, std::string_view leaf);

/// The listed worktree already using `candidate` (same text, or the same real
/// path); none when it is free or cannot be resolved.
std::optional<WorktreeInfo> is_worktree_path_taken(const std::vector<WorktreeInfo>& worktrees,
                                                   std::string_view candidate);

/// The repository's parent directory and its own name, trailing "/" ignored.
std::pair<std::string, std::string> split_repo_parent_and_name(std::string_view repo_path);

/// Seven lowercase hexadecimal digits of fresh randomness.
std::string random_worktree_suffix();

/// A free path for `branch`'s worktree beside the repository: the plain
/// sibling, else up to 16 siblings with a random suffix. A failing listing
/// counts as empty. Errors: "repo_path is empty", "branch name has no usable
/// path characters: {}", "failed to derive a unique worktree path for branch {}".
/// `suffix` is a test seam for the random source.
Result<std::string, GitError> derive_worktree_path(
    std::string_view repo_path, std::string_view branch,
    const std::function<std::string()>& suffix = random_worktree_suffix);

/// An automatically named worktree: its branch and its path.
struct AutoWorktreeIdentity {
  std::string branch;
  std::string path;
  friend bool operator==(const AutoWorktreeIdentity&, const AutoWorktreeIdentity&) = default;
};

/// Picks "auto/{suffix}" with the path "{parent}/{name}-{suffix}", skipping a
/// suffix whose branch (or bare suffix) is a local branch, whose path is listed
/// or exists. Errors: "repo_path is empty", "failed to generate a unique
/// auto-worktree id" after 16 collisions.
Result<AutoWorktreeIdentity, GitError> pick_auto_worktree_identity(
    std::string_view repo_path, const std::vector<std::string>& local_branches,
    const std::vector<WorktreeInfo>& worktrees,
    const std::function<std::string()>& suffix = random_worktree_suffix);

}  // namespace tavrin::engine::git::worktrees
