#pragma once

// Titles an agent suggests for its session: a generated default name may be
// replaced, a name the user or the system chose never is.

#include <string_view>

#include "core/work_item.hpp"

namespace tavrin::engine::sessions {

/// True for a generated default name: "new-session-", three lowercase ASCII
/// letters, "-" and one or more (Unicode) decimal digits.
bool is_default_session_name(std::string_view name);

/// True when the work item's name may not be replaced by an agent: its source
/// is user or system, or, without a source, it is neither empty nor a default name.
bool is_pinned_name(const core::WorkItemFull& item);

/// Applies the agent's title (trimmed) unless it is empty, the name is
/// pinned, or the agent already set this very name; sets the source to
/// agent. True when the work item changed.
bool apply_agent_title(core::WorkItemFull& item, std::string_view title);

}  // namespace tavrin::engine::sessions
