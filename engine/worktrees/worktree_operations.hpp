#pragma once

// What the loopback worktree routes need of the worktree layer: listing a
// repository's worktrees, finding a listed one by path, the registry of
// session creations in flight per worktree, and the operations that create
// and remove worktrees. Creation and removal belong to the worktree service;
// a host without it reports them as not available.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::worktrees {

/// The repository's worktrees in git's order, main worktree first; the error's display text.
Result<std::vector<git::worktrees::WorktreeInfo>, std::string> list_worktrees(
    const std::filesystem::path& repo);

/// The short names of the repository's local branches; the error's display text.
Result<std::vector<std::string>, std::string> list_local_branches(const std::filesystem::path& repo);

/// The entry whose path equals `path` exactly, else the first whose
/// canonical path equals the canonical `path`; none otherwise.
std::optional<git::worktrees::WorktreeInfo> find_listed_worktree(
    const std::vector<git::worktrees::WorktreeInfo>& worktrees, std::string_view path);

/// A worktree as a JSON object with the members of the worktree record.
nlohmann::json worktree_info_json(const git::worktrees::WorktreeInfo& info);

/// The result of removing a worktree.
struct WorktreeRemoval {
  bool actually_removed = false;
  std::optional<std::string> branch_delete_error;
};

/// Session creations in flight, per worktree path.
class WorktreeCreateIntents {
 public:
  /// Registers one creation rooted at `path`.
  void begin(const std::filesystem::path& path);
  /// Ends one creation rooted at `path`.
  void end(const std::filesystem::path& path);
  /// The sum over every registered path whose canonical form equals `path`'s.
  std::uint64_t count_for_path(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::uint64_t> counts_;
};

/// Worktree creation and removal, provided by the worktree service.
class WorktreeOperations {
 public:
  virtual ~WorktreeOperations() = default;

  /// A worktree on a new, unused branch; the error's display text.
  virtual Result<git::worktrees::WorktreeInfo, std::string> auto_create_worktree(
      const std::filesystem::path& repo) = 0;
  /// A unique directory for `branch`; the error's display text.
  virtual Result<std::filesystem::path, std::string> derive_worktree_path(const std::filesystem::path& repo,
                                                                          std::string_view branch) = 0;
  /// Adds a worktree at `dir` on `branch` (created from `base_ref` when asked).
  virtual Result<git::worktrees::WorktreeInfo, std::string> add_worktree(
      const std::filesystem::path& repo, const std::filesystem::path& dir, std::string_view branch,
      const std::optional<std::string>& base_ref, bool create_branch) = 0;
  /// Removes the worktree, then its branch when asked.
  virtual Result<WorktreeRemoval, std::string> remove_worktree(const std::filesystem::path& repo,
                                                               const std::filesystem::path& worktree,
                                                               bool force, bool delete_branch) = 0;
  /// Starts the follow-up sweeps for the removed paths in the background.
  virtual void schedule_removal_follow_ups(const std::vector<std::string>& path_forms) = 0;
};

}  // namespace tavrin::engine::worktrees
