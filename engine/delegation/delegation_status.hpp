#pragma once

// A delegated session's status and its live parent on this host, as the
// relay paths read them from the work item and the work-item cache.

#include <optional>
#include <string>
#include <unordered_map>

#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::delegation {

/// The wire text of the work item's "delegation_status" metadata ("pending",
/// "running", "awaiting_parent", "completed", "failed" or "abandoned"); none
/// when it is missing, not one of these or the kind has no metadata.
std::optional<std::string> delegation_status_for_wire(const core::WorkItemFull& item);

/// The id of the item's parent session when that parent is in `items`, not
/// archived and ready, running, waiting or paused. The parent is `subagent_of`
/// (when it is not the item itself), else the metadata's "parent_work_item_id"
/// unless the metadata marks the item user-facing ("delegation_user_facing"
/// true) or names a "parent_host_id" (the parent lives on another host).
std::optional<core::Uuid> live_local_parent(const std::unordered_map<core::Uuid, core::WorkItemFull>& items,
                                            const core::WorkItemFull& item);

}  // namespace tavrin::engine::delegation
