#pragma once

// `session stop ID --offline`: repairs a session's saved status to stopped
// when no engine runs (after a shutdown or a crash, once the operator has made
// sure no orphaned agent process remains). It never touches a process, and it
// refuses whenever an engine might still own the work-item files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "core/result.hpp"
#include "core/work_item.hpp"

namespace tavrin::cli::commands {

/// What offline recovery changed.
struct OfflineOutcome {
  std::string id;               ///< the record's id
  std::string previous_status;  ///< its status before
  std::string new_status;       ///< "stopped"
};

/// One saved work-item record: its file and the record as read.
struct SavedSession {
  std::filesystem::path file;
  core::WorkItemFull record;
  std::string id;      ///< the record's id, lower-case hyphenated
  std::string status;  ///< the status name ("idle" read as "stopped")
};

/// Reads one work-item record file with the work-item store's reader; none
/// when it cannot be read or is not a valid record.
std::optional<SavedSession> read_saved_session(const std::filesystem::path& file);

/// The body of the offline branch: refused unless the probe says no engine
/// runs (code offline_recovery_refused); disk failures are storage_error.
Result<OfflineOutcome, CliError> offline_stop(std::string_view id_argument, const CommandContext& context);

/// The one record in `folder` whose id begins with `prefix` (ASCII case
/// ignored, the prefix not trimmed). Only `*.yaml` files that read as a
/// work-item record count; others are skipped silently. Errors: "read_dir
/// {folder}: {system's text}", "No session found matching '{}'." or
/// "Ambiguous ID prefix '{}': {} sessions match. Use a longer prefix.".
Result<SavedSession, std::string> find_saved_session(const std::filesystem::path& folder,
                                                     std::string_view prefix);

/// Finds the record and rewrites it with status stopped, under the work-item
/// store's lock of that item; "Session {} is already stopped." / "... already
/// completed." leave it as it is. A failed write names the file.
Result<OfflineOutcome, std::string> offline_stop_record(const std::filesystem::path& folder,
                                                        std::string_view id_argument);

}  // namespace tavrin::cli::commands
