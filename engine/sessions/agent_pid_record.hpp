#pragma once

// The record of a spawned agent process in `run/agent-pids`, by which a
// later run recognises (pid plus start token) processes an earlier one left.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::sessions {

/// The 22nd field of `/proc/<pid>/stat` (the start time); none when it cannot be read.
std::optional<std::string> process_start_token(pid_t pid);

/// Writes `<dir>/<pid>.json` with `pid`, `cli_binary`, `agent_id`,
/// `spawned_at_ms` and `start_token`, through a temporary file, when the
/// process is alive and its start token readable. A failure is logged.
void write_agent_pid_record(const std::filesystem::path& dir, pid_t pid, std::string_view agent_id,
                            std::string_view cli_binary);

/// Reads `<dir>/<pid>.json` and deletes it, once the agent it names was
/// stopped. A file that is not there is nothing to do; other failures are
/// logged ("agent-pid registry: failed to read {}: {}", "... failed to remove
/// {}: {}") and not returned.
void remove_agent_pid_record(const std::filesystem::path& dir, pid_t pid);

}  // namespace tavrin::engine::sessions
