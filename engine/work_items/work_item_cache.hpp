#pragma once

// The engine context's in-memory map of work items by id, shared with the
// dispatcher, the orchestration service and the computer-use gate.
//
// The lock is a plain blocking reader-writer lock: every user holds it only
// for a lookup or an update and never across a wait. Writers go through
// `put` and `erase`, which keep the delegation index beside the map: for each
// work item, the delegated sessions that name it as their parent.

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::work_items {

class WorkItemCache {
 public:
  using Map = std::unordered_map<core::Uuid, core::WorkItemFull>;

  mutable std::shared_mutex mutex;

  /// Every cached work item, keyed by its own id.
  const Map& items() const { return items_; }

  /// Adds the item or replaces the cached one of the same id.
  void put(core::WorkItemFull item);
  /// Forgets the item; unknown ids are ignored.
  void erase(const core::Uuid& id);
  /// Changes the cached item of `id` in place with `change`; false (and
  /// `change` not called) for an unknown id.
  bool update(const core::Uuid& id, const std::function<void(core::WorkItemFull&)>& change);
  /// Removes the item and hands it over; none for an unknown id.
  std::optional<core::WorkItemFull> take(const core::Uuid& id);
  /// Forgets every item.
  void clear();

  /// The cached delegated sessions whose parent is `parent`: agent sessions
  /// whose metadata names it under "parent_work_item_id" and that are not
  /// shown to the user as sessions of their own ("delegation_user_facing"
  /// true). Empty when there are none.
  const std::vector<core::Uuid>& delegated_children(const core::Uuid& parent) const;

 private:
  void unlink(const core::Uuid& id);

  Map items_;
  std::unordered_map<core::Uuid, std::vector<core::Uuid>> children_;
  std::unordered_map<core::Uuid, core::Uuid> parent_;
};

using SharedWorkItemCache = std::shared_ptr<WorkItemCache>;

/// The parent a delegated session is stopped with, or none: see
/// `WorkItemCache::delegated_children`.
std::optional<core::Uuid> delegation_parent(const core::WorkItemFull& item);

}  // namespace tavrin::engine::work_items
