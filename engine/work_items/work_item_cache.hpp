#pragma once

// The engine context's in-memory map of work items by id, shared with the
// dispatcher, the orchestration service and the computer-use gate.
//
// The lock is a plain blocking reader-writer lock: every user holds it only
// for a lookup or an update and never across a wait.

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::work_items {

struct WorkItemCache {
  mutable std::shared_mutex mutex;
  /// Keyed by each record's own id.
  std::unordered_map<core::Uuid, core::WorkItemFull> items;
};

using SharedWorkItemCache = std::shared_ptr<WorkItemCache>;

}  // namespace tavrin::engine::work_items
