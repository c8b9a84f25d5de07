#include "engine/sessions/reader/file_activity.hpp"

#include <cmath>
#include <filesystem>

#include "core/json_members.hpp"
#include "core/text.hpp"

namespace tavrin::engine::sessions::reader {

void stamp_tool_use_family(core::SessionRow& row, const std::optional<adapters::AdapterFamily>& family) {
  if (row.type != core::RowType::ToolUse) return;
  if (family) {
    if (!row.metadata) row.metadata.emplace();
    (*row.metadata)["adapter_family"] =
        core::JsonValue(nlohmann::json(adapters::adapter_family_name(*family)));
    return;
  }
  if (!row.metadata) return;
  row.metadata->erase("adapter_family");
  if (row.metadata->empty()) row.metadata.reset();
}

namespace {

bool is_editing_tool(std::string_view name) {
  static constexpr std::string_view kTools[] = {"Write",        "Edit",         "edit",
                                                "replace",      "write_file",   "FileChange",
                                                "NotebookEdit", "tv_edit_file", "tv_write_file"};
  for (std::string_view tool : kTools) {
    if (name == tool) return true;
  }
  return false;
}

std::optional<std::string> non_blank_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view trimmed = core::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> edited_path(const nlohmann::json& input) {
  for (std::string_view key : {"file_path", "notebook_path", "path", "filePath", "absolute_path"}) {
    if (const auto* value = core::json_member(input, key)) {
      if (auto path = non_blank_text(*value)) return path;
    }
  }
  const auto* acp = core::json_member(input, "_acp");
  const auto* locations = acp ? core::json_member(*acp, "locations") : nullptr;
  if (!locations || !locations->is_array() || locations->empty()) return std::nullopt;
  const auto* first = core::json_member((*locations)[0], "path");
  return first ? non_blank_text(*first) : std::nullopt;
}

}  // namespace

FileChangeSignal classify_file_change(const core::SessionRow& row, std::string_view working_dir) {
  if (const auto* result = std::get_if<core::ToolResultContent>(&row.content);
      result && row.type == core::RowType::ToolResult)
    return EditFinished{result->tool_id};
  const auto* use = std::get_if<core::ToolUseContent>(&row.content);
  if (!use || row.type != core::RowType::ToolUse) return std::monostate{};
  std::string_view name = use->tool_name;
  if (name.starts_with("mcp__")) {
    const std::size_t last = name.rfind("__");
    name = name.substr(last + 2);
  }
  if (!is_editing_tool(name)) return std::monostate{};
  auto path = edited_path(core::json_object_of(use->input));
  if (!path) return std::monostate{};
  std::filesystem::path resolved(*path);
  if (!path->starts_with('/')) resolved = std::filesystem::path(std::string(working_dir)) / *path;
  std::string text = core::to_utf8_lossy(resolved.string());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return EditStarted{use->tool_id, std::move(text)};
}

nlohmann::json tool_progress_message(std::string_view tool_id, std::string_view tool_name,
                                     double elapsed_seconds, std::string_view timestamp) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "tool_progress";
  message["tool_id"] = tool_id;
  message["tool_name"] = tool_name;
  message["elapsed_seconds"] =
      std::isfinite(elapsed_seconds) ? nlohmann::json(elapsed_seconds) : nlohmann::json();
  message["timestamp"] = timestamp;
  return message;
}

}  // namespace tavrin::engine::sessions::reader
