#pragma once

// The name a new session takes from its first prompt.

#include <chrono>
#include <string>
#include <string_view>

#include "core/work_item.hpp"
#include "engine/sessions/launch/launch_request.hpp"

namespace tavrin::engine::sessions {

/// "new-session-{mon}-{day}" of the local date ("new-session-mar-5").
std::string default_session_name();
/// The same name for the local date of `when`.
std::string default_session_name(std::chrono::system_clock::time_point when);

/// Names a session whose name is still derived from its first prompt: at
/// Start, or at ResumeWithMessage while it never started. The first
/// non-blank line, white space collapsed, a leading "/" or "@" dropped, cut
/// to 60 characters at a word with "…" (59 characters and "…" without one).
void derive_session_name(core::WorkItemFull& work_item, engine::sessions::launch::LaunchIntent intent,
                         std::string_view text);

}  // namespace tavrin::engine::sessions
