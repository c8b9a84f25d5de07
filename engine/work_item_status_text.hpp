#pragma once

// A session's status as the plain text that schedule runs and remote host
// commands record.

#include <string>

#include "engine/work_item.hpp"

namespace tavrin::engine {

/// The status's stored tag ("running", "completed", ...); "unknown" when it
/// does not serialise to a string.
std::string work_item_status_text(WorkItemStatus status);

}  // namespace tavrin::engine
