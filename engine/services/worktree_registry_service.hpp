#pragma once

// The live registry of every worktree's git and pull-request state. What the
// event bus needs of it so far: asking for a pull-request refresh of the
// worktree a finished session ran in.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::services {

class WorktreeRegistry {
 public:
  /// A worktree's pending pull-request and checks refresh.
  struct ForgeRefresh {
    bool dirty = false;
    bool urgent = false;
    friend bool operator==(const ForgeRefresh&, const ForgeRefresh&) = default;
  };

  WorktreeRegistry() = default;
  WorktreeRegistry(const WorktreeRegistry&) = delete;
  WorktreeRegistry& operator=(const WorktreeRegistry&) = delete;

  /// Starts tracking the worktree at `path`; tracking it again changes nothing.
  void track_worktree(std::string path);

  /// Marks the pull-request and checks state of the worktree at `path` for
  /// refresh, urgently when `urgent` is set (an urgent mark stays urgent until
  /// refreshed). An untracked path is logged and ignored.
  void mark_forge_dirty(std::string_view path, bool urgent);

  /// The refresh state of a tracked worktree; nullopt when untracked.
  std::optional<ForgeRefresh> forge_refresh(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ForgeRefresh, std::less<>> worktrees_;
};

}  // namespace tavrin::engine::services
