#pragma once

// The session log file of a launch: created with its header line for a new
// session, or reopened for appending on a resume, in the agent's session
// folder under the data root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/registry.hpp"
#include "core/core_error.hpp"
#include "core/result.hpp"
#include "core/storage/line_file.hpp"
#include "core/storage_paths.hpp"

namespace tavrin::engine::sessions {

/// An open session log of a launch.
struct SessionFile {
  /// The log's id: the file stem when it is valid text, else the work item id.
  std::string session_id;
  std::filesystem::path path;
  core::storage::JsonlFile file;
};

/// The folder of a harness's session logs: the folder its profile names
/// under the data root (`claude/sessions` for claude-code, `codex/sessions`
/// for codex, `sessions` for any other).
std::filesystem::path agent_session_dir(const core::StoragePaths& paths,
                                        const adapters::HarnessDescriptor& harness);

/// Creates missing folders, then `<uuid_text>.jsonl` in `session_dir`
/// exclusively (0666 before the umask), writes the header line (version
/// "0.0.0" when none) and keeps the file open for appending. Fails with the
/// storage error "Failed to create session file: {}" around the I/O text.
Result<SessionFile, core::CoreError> create_session_log_file(const std::filesystem::path& session_dir,
                                                             std::string_view uuid_text,
                                                             std::string_view agent_id,
                                                             const std::optional<std::string>& agent_version);

/// Reopens a recorded log for appending: `<stem>.jsonl` of the recorded path,
/// looked up in `session_dir` (the agent's current session folder). Fails with
/// the storage error "Session file not found: {}" (the full path) or "Failed
/// to open session file: {}". `work_item_id` names the log when its stem is
/// not valid text.
Result<SessionFile, core::CoreError> open_session_log_for_resume(const std::filesystem::path& session_dir,
                                                                 const std::filesystem::path& recorded_path,
                                                                 std::string_view work_item_id);

}  // namespace tavrin::engine::sessions
