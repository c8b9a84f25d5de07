#pragma once

// One git-status watcher per canonical directory, shared by every subscriber
// registered for it: local work items (by id) and remote clients (by key).
//
// This build keeps the broker's tables, registrations and watcher lifetimes;
// the watchers' status polling and delivery come with the editor-files
// subsystem, so a watcher here carries no status yet.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/notify.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::worktrees {

/// Who is registered for a directory: a local work item or a remote client.
using DirStatusSubscriber = std::variant<core::Uuid, std::string>;

struct DirStatusRegistration {
  DirStatusSubscriber subscriber;
  std::filesystem::path path;
  /// Passed through unchanged; every caller gives 600.
  std::uint32_t value = 600;
};

/// The watcher of one canonical directory, handed to the first registration.
struct DirWatcherHandle {
  std::filesystem::path canonical_dir;
};

class DirStatusBroker {
 public:
  /// Construction time in milliseconds since the Unix epoch.
  explicit DirStatusBroker(std::uint64_t created_at_ms = 0) : created_at_ms_(created_at_ms) {}

  /// Registers a subscriber for a directory; success carries a new watcher
  /// handle when the canonical directory had no watcher yet, none otherwise.
  Result<std::shared_ptr<DirWatcherHandle>, std::string> register_subscriber(
      DirStatusRegistration registration);

  /// Withdraws a work item's registration for `dir` and stops what nobody
  /// needs any more. Never fails.
  void forget_work_item(const core::Uuid& id, const std::string& dir);

  /// Drops the work-item subscriber class of a canonical directory's watcher
  /// when it has no work item left, and stops the watcher when no class remains.
  void unsubscribe(const std::filesystem::path& canonical_dir);

  /// Withdraws a remote client's reservations and registration for `path`
  /// and stops the watcher when nothing else needs it. Never fails.
  void release_remote(const std::string& key, const std::string& path);

  /// True while a canonical directory has a watcher.
  bool has_watcher(const std::filesystem::path& canonical_dir) const;
  /// Number of running watchers.
  std::size_t watcher_count() const;
  std::uint64_t created_at_ms() const { return created_at_ms_; }

 private:
  struct Watcher {
    std::set<std::string> paths;  ///< the registered path texts it serves
    std::set<core::Uuid> work_items;
    std::set<std::string> remotes;
  };
  using Key = std::pair<DirStatusSubscriber, std::string>;

  void stop_if_unused(const std::filesystem::path& canonical);

  const std::uint64_t created_at_ms_;
  mutable std::mutex mutex_;
  std::map<Key, std::filesystem::path> local_registrations_;
  std::map<Key, std::filesystem::path> remote_registrations_;
  std::set<Key> pending_reservations_;
  std::set<Key> claimed_reservations_;
  std::map<std::filesystem::path, Watcher> watchers_;
  core::Notify reservations_changed_;
};

}  // namespace tavrin::engine::worktrees
