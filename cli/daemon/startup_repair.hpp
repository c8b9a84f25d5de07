#pragma once

// What the daemon repairs before anything can reach its engine: the stored
// work items are loaded into the cache, the sessions' sequence counters are
// recovered from their logs, and every work item that an earlier run left
// live is stopped with the rows its vanished agent left open in the session
// log resolved. Nothing here can end the start-up.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/work_item.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::cli::daemon {

/// "Stopped", "Ready", "Running", ... as the daemon's log lines show a status.
std::string_view status_display(core::WorkItemStatus status);

/// Reads every stored work item (archived ones included) and caches the ones
/// that are not archived. A failure to list the folder is logged ("Failed to
/// load work items: ...") and gives an empty list.
std::vector<core::WorkItemFull> load_work_items(engine::AppContext& ctx);

/// Records the log path of every cached session whose log exists and
/// restores its sequence counter from the log, the logs read in parallel.
void recover_session_sequences(engine::AppContext& ctx);

/// Stops the stored items (of `stored`, hidden ones left out) whose status is
/// Running, Ready, Waiting or Paused, in that order of statuses: each under
/// its item lock gets status Stopped (a Paused one also loses the
/// paused-turn marker), its session log repaired, and is saved and cached.
void stop_orphaned_work_items(engine::AppContext& ctx, const std::vector<core::WorkItemFull>& stored);

/// Ensures `<root>/assistants`; a failure is logged and passed over.
void ensure_assistants_dir(const std::filesystem::path& root);

}  // namespace tavrin::cli::daemon
