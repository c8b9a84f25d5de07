#pragma once

// What the loopback worktree routes need of the worktree layer: listing a
// repository's worktrees, finding a listed one by path, the registry of
// session creations in flight per worktree, and the operations that create
// and remove worktrees. Creation and removal belong to the worktree service;
// a host without it reports them as not available.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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

class WorktreeCreateIntent;

/// Session creations in flight, per working directory: a create registers
/// its directory before its last steps and releases it when it has ended, so
/// that worktree removal and archiving never take a directory from under a
/// session that is being born. One per engine, shared by handle between the
/// engine context and every outstanding `WorktreeCreateIntent`; nothing of it
/// is kept on disk. Paths are kept in canonical form and compared component
/// by component (a trailing or repeated separator makes no difference).
class WorktreeCreateIntents {
 public:
  /// Counts one more creation at `path`.
  void begin(const std::filesystem::path& path);
  /// Counts one creation at `path` less; nothing when none is counted there.
  void end(const std::filesystem::path& path);
  /// The sum over every registered path whose canonical form equals `path`'s.
  std::uint64_t count_for_path(const std::filesystem::path& path) const;
  /// The sum over every registered path at or below `dir`, both taken in
  /// their canonical form at the time of the call.
  std::uint64_t count_under(const std::filesystem::path& dir) const;

 private:
  friend class WorktreeCreateIntent;
  friend WorktreeCreateIntent register_create_intent(std::shared_ptr<WorktreeCreateIntents> registry,
                                                     const std::filesystem::path& path);
  void add(const std::filesystem::path& canonical);
  void remove(const std::filesystem::path& canonical);

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::uint64_t> counts_;
};

/// The registration of one creation in flight. Dropping it releases the
/// registration; `keep_registered` gives it up instead, for a create that
/// must fail closed: the directory then stays counted until the process ends.
class WorktreeCreateIntent {
 public:
  WorktreeCreateIntent(WorktreeCreateIntent&& other) noexcept = default;
  WorktreeCreateIntent& operator=(WorktreeCreateIntent&& other) noexcept;
  WorktreeCreateIntent(const WorktreeCreateIntent&) = delete;
  WorktreeCreateIntent& operator=(const WorktreeCreateIntent&) = delete;
  ~WorktreeCreateIntent() { release(); }

  /// The canonical path as registered.
  const std::filesystem::path& path() const { return path_; }
  /// Gives the registration up without releasing it.
  void keep_registered() && { registry_.reset(); }

 private:
  friend WorktreeCreateIntent register_create_intent(std::shared_ptr<WorktreeCreateIntents> registry,
                                                     const std::filesystem::path& path);
  WorktreeCreateIntent(std::filesystem::path path, std::shared_ptr<WorktreeCreateIntents> registry)
      : path_(std::move(path)), registry_(std::move(registry)) {}
  void release();

  std::filesystem::path path_;
  std::shared_ptr<WorktreeCreateIntents> registry_;
};

/// Registers one creation at `path` (canonicalised) and returns its guard.
WorktreeCreateIntent register_create_intent(std::shared_ptr<WorktreeCreateIntents> registry,
                                            const std::filesystem::path& path);
/// Releases the registration now. Never fails.
void release_create_intent(WorktreeCreateIntent intent);
/// The number of creations in flight at or below `dir`.
std::uint64_t count_create_intents_under(const WorktreeCreateIntents& registry,
                                         const std::filesystem::path& dir);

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
