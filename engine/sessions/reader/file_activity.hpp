#pragma once

// Tool rows as the output reader sees them: the adapter-family stamp every
// tool call carries, and which calls count as edits of which file, for the
// "agent_file_activity" notifications that show what an agent is editing.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/session_row.hpp"
#include "engine/agents/agent_family.hpp"

namespace tavrin::engine::sessions::reader {

/// Sets metadata "adapter_family" of a tool_use row to the family's name;
/// without a family removes the key (and an emptied metadata map). Other rows
/// are left as they are.
void stamp_tool_use_family(core::SessionRow& row, const std::optional<adapters::AdapterFamily>& family);

/// A tool call that starts editing a file (absolute path, forward slashes).
struct EditStarted {
  std::string tool_use_id;
  std::string path;
  friend bool operator==(const EditStarted&, const EditStarted&) = default;
};
/// A tool result: whatever the call was editing is done.
struct EditFinished {
  std::string tool_use_id;
  friend bool operator==(const EditFinished&, const EditFinished&) = default;
};
using FileChangeSignal = std::variant<std::monostate, EditStarted, EditFinished>;

/// What a written row means for file activity. Editing tools are Write,
/// Edit, edit, replace, write_file, FileChange, NotebookEdit, tv_edit_file
/// and tv_write_file (an MCP name counts by its part after the last "__");
/// the path is the first non-blank of file_path, notebook_path, path,
/// filePath, absolute_path, else the first `_acp` location, resolved against
/// `working_dir`.
FileChangeSignal classify_file_change(const core::SessionRow& row, std::string_view working_dir);

/// The tool progress message: "type" "tool_progress", "tool_id",
/// "tool_name", "elapsed_seconds" (null when not finite) and "timestamp".
nlohmann::json tool_progress_message(std::string_view tool_id, std::string_view tool_name,
                                     double elapsed_seconds, std::string_view timestamp);

}  // namespace tavrin::engine::sessions::reader
