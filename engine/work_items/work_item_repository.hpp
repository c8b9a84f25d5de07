#pragma once

// The engine's store of work item records: the one object through which the
// rest of the engine reads, lists, writes and deletes item files, and the
// keeper of one FIFO lock per item for read-change-write steps.
//
// The repository keeps no copy of any record; every read goes to the files.
// It never takes an item lock itself: only callers that all lock an item
// exclude each other. To change one item:
//
//   auto guard = repository.lock_item(id);
//   auto item = repository.get(id);   // change it ...
//   repository.save(*item);           // ... then drop the guard
//
// Every operation is thread-safe and blocks on the files it touches. Coroutine
// code uses the forms in engine/work_item_repository_async.hpp.

#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/async_lock.hpp"
#include "core/core_error.hpp"
#include "core/result.hpp"
#include "core/work_item.hpp"
#include "engine/work_items/work_item_file.hpp"

namespace tavrin::engine::work_items {

class WorkItemRepository {
 public:
  /// A store over `folder` (the data root's `work-items`), with no item locks yet.
  explicit WorkItemRepository(std::filesystem::path folder);

  WorkItemRepository(const WorkItemRepository&) = delete;
  WorkItemRepository& operator=(const WorkItemRepository&) = delete;

  /// The folder the item files live in.
  const std::filesystem::path& folder() const { return folder_; }

  /// The record of `id`: WorkItemNotFound when its file is missing,
  /// Configuration when the file cannot be read or validated.
  Result<core::WorkItemFull, core::CoreError> get(const core::Uuid& id) const;
  /// The records that pass `filter`, newest `created_at` first; unreadable
  /// files are skipped with a warning line. Io errors of the folder listing.
  Result<std::vector<core::WorkItemFull>, core::CoreError> list(const WorkItemFilter& filter) const;
  /// Writes the record's file atomically: readers see the old or the new
  /// content, never a mix. Yaml or Io errors; a failure keeps the old file.
  Result<void, core::CoreError> save(const core::WorkItemFull& item) const;

  /// The same as `get`, for code that names the on-the-calling-thread form.
  Result<core::WorkItemFull, core::CoreError> load(const core::Uuid& id) const;
  /// The same as `list`.
  Result<std::vector<core::WorkItemFull>, core::CoreError> load_work_items_from_dir(
      const WorkItemFilter& filter) const;
  /// The same as `save`.
  Result<void, core::CoreError> write_file(const core::WorkItemFull& item) const;
  /// The same as `save`.
  Result<void, core::CoreError> save_blocking(const core::WorkItemFull& item) const;

  /// Removes the item's file if there is one (a missing file is no error),
  /// then forgets the item's lock. An Io error when the file is there but
  /// cannot be removed; the lock is then kept.
  Result<void, core::CoreError> delete_item(const core::Uuid& id);

  /// Blocks until the item's lock is free and returns its guard; dropping
  /// the guard releases it. Waiters are served in arrival order; locking one
  /// id never waits for another.
  core::LockGuard lock_item(const core::Uuid& id);
  /// The item's lock, made on first use, for callers that acquire it
  /// themselves (a coroutine awaiting `core::async_lock`).
  std::shared_ptr<core::AsyncMutex> item_lock(const core::Uuid& id);

 private:
  std::filesystem::path folder_;
  std::mutex item_locks_mutex_;
  std::unordered_map<core::Uuid, std::shared_ptr<core::AsyncMutex>> item_locks_;
};

}  // namespace tavrin::engine::work_items
