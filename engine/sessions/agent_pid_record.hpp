#pragma once

// The record of a spawned agent process in `run/agent-pids`, by which a
// later run recognises (pid plus start token) processes an earlier one left.

#include <sys/types.h>

#include <cstddef>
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

/// Deletes `<dir>/<pid>.json` when the process it records is known to be
/// gone: no process of ours has the pid any more, or the pid now belongs to a
/// process with another start token (reused). The record of a process that
/// still runs stays, as does one that cannot be read or parsed (logged) and
/// one whose process cannot be checked. True when the record was deleted.
bool remove_agent_pid_record_if_gone(const std::filesystem::path& dir, pid_t pid);

/// Applies `remove_agent_pid_record_if_gone` to every `<pid>.json` record in
/// `dir`, so that the records of agents that ended while no engine watched
/// them (a crash, a shutdown that gave up on them) do not pile up. A missing
/// folder is nothing to do. Returns how many records were deleted.
std::size_t prune_gone_agent_pid_records(const std::filesystem::path& dir);

}  // namespace tavrin::engine::sessions
