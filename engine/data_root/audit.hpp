#pragma once

// Lines of the audit log (`global.jsonl` in the audit folder) that the
// loopback server writes: permission requests naming an unusable session and
// bootstrap replays. Appends are serialised across processes by an advisory
// lock on the file; a failed append is the caller's to ignore.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::engine::data_root {

/// Appends {"timestamp", "event", "details"} as one compact line to
/// `global.jsonl` in `audit_dir`, creating the folder and file when missing.
Result<void, core::IoError> append_audit_record(const std::filesystem::path& audit_dir,
                                                std::string_view event,
                                                const nlohmann::ordered_json& details);
Result<void, core::IoError> append_audit_record(const std::filesystem::path& audit_dir,
                                                std::string_view event, const nlohmann::json& details);

/// The tool details of a refused agent request, in their fixed order:
/// work_item_id, request_id, tool_name, action, error.
nlohmann::ordered_json tool_audit_details(std::string_view work_item_id, std::string_view request_id,
                                          std::string_view tool_name, std::string_view action,
                                          std::string_view error);

}  // namespace tavrin::engine::data_root
