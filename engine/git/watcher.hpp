#pragma once

// The repository watcher turns file-system activity in a working directory
// into a few signals that ask for a fresh git status. It watches everything
// below the directory (and, for a linked worktree, below the repository's
// common git directory), drops changes that cannot alter the status (build
// output, caches, editor swap files, git internals other than the few that
// describe the repository's state), gathers the rest until the directory has
// been quiet for the debounce period, and then sends one batch.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// One refresh signal.
struct GitRefreshBatch {
  /// Distinct relevant absolute paths in the order first reported, at most 512.
  std::vector<std::filesystem::path> paths;
  /// True when more distinct paths came than the batch records.
  bool overflowed = false;
  /// True when a ref entry of a git directory changed (branches, tags, packed refs).
  bool refs_changed = false;

  friend bool operator==(const GitRefreshBatch&, const GitRefreshBatch&) = default;
};

/// What a reported path means to the watcher.
enum class GitPathClass {
  NotRelevant,
  WorkingTree,  ///< a working-tree change
  StateEntry,   ///< HEAD, index, merge/rebase/... markers of a git directory
  RefEntry,     ///< refs, packed-refs, reftable of a git directory
};

/// The class of the first component below a git directory: "HEAD", "index",
/// the operation markers and "rebase-*" are state entries; "refs",
/// "packed-refs", "reftable" ref entries; anything else not relevant.
GitPathClass classify_git_dir_entry(std::string_view name);

/// A linked worktree's own git directory and the repository's common one.
struct GitDirectoryPair {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
};

/// Classifies one absolute `path` reported below `working_dir` or a git
/// directory of `pair`. The ignore lists apply to the components below the
/// working directory only, so a repository inside a "build" folder still counts.
GitPathClass classify_watched_path(const std::filesystem::path& path,
                                   const std::filesystem::path& working_dir,
                                   const std::optional<GitDirectoryPair>& pair);

/// A running watcher; it runs for as long as the handle lives and stops within
/// about one polling period of being dropped.
class GitWatcher {
 public:
  /// How often the event queue is read; the quiet period is the caller's.
  static constexpr std::chrono::milliseconds kPollPeriod{50};
  /// Capacity of the refresh channel; a slow reader holds the watcher at its send.
  static constexpr std::size_t kChannelCapacity = 32;
  /// Most distinct paths a batch records.
  static constexpr std::size_t kMaxBatchPaths = 512;

  /// Starts watching `working_dir` with a quiet period of `debounce_ms`
  /// (600 for every caller). Blocking (it asks git for the git directories).
  /// Errors: "Failed to create git file watcher: {}" and "Failed to watch
  /// working directory: {}"; every other problem is logged and the watcher
  /// runs with fewer git-specific rules.
  static Result<GitWatcher, git::GitError> start(const std::filesystem::path& working_dir,
                                                 std::uint64_t debounce_ms);

  GitWatcher(GitWatcher&&) noexcept;
  GitWatcher& operator=(GitWatcher&&) noexcept;
  ~GitWatcher();

  /// The refresh batches; the channel closes when the watcher has stopped.
  core::Receiver<GitRefreshBatch>& batches();

  /// The git directory pair the watcher uses, when it found one.
  const std::optional<GitDirectoryPair>& git_directories() const;

  struct State;

 private:
  explicit GitWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavrin::engine::git
