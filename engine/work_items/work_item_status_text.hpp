#pragma once

// A session's status as the plain text that schedule runs and remote host
// commands record.

#include <string>

#include "core/work_item.hpp"

namespace tavrin::engine::work_items {

/// The status's stored tag ("running", "completed", ...); "unknown" when it
/// does not serialise to a string.
std::string work_item_status_text(core::WorkItemStatus status);

}  // namespace tavrin::engine::work_items
