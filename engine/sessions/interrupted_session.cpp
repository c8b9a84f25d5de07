#include "engine/sessions/interrupted_session.hpp"

#include <algorithm>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/storage/line_file.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::engine::sessions {

namespace {

struct OpenItems {
  std::vector<UnresolvedPrompt> prompts;
  std::vector<std::pair<std::string, std::string>> tool_calls;  // id, name
};

Result<OpenItems, std::string> scan_open_items(const std::filesystem::path& log_path) {
  auto bytes = core::read_file(log_path);
  if (!bytes) return unexpected(bytes.error().display());
  const std::string text = core::storage::read_complete_lines(*bytes);
  OpenItems open;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto row = parse_session_row(line);
    if (!row) continue;
    if (const auto* pending = std::get_if<core::PromptPendingContent>(&row->content);
        pending && row->type == core::RowType::PromptPending) {
      const bool known = std::any_of(open.prompts.begin(), open.prompts.end(),
                                     [&](const auto& p) { return p.prompt_id == pending->prompt_id; });
      if (!known) open.prompts.push_back({pending->prompt_id, pending->prompt_kind});
    } else if (const auto* resolved = std::get_if<core::PromptResolvedContent>(&row->content);
               resolved && row->type == core::RowType::PromptResolved) {
      std::erase_if(open.prompts, [&](const auto& p) { return p.prompt_id == resolved->prompt_id; });
    } else if (const auto* use = std::get_if<core::ToolUseContent>(&row->content);
               use && row->type == core::RowType::ToolUse) {
      open.tool_calls.emplace_back(use->tool_id, use->tool_name);
    } else if (const auto* result = std::get_if<core::ToolResultContent>(&row->content);
               result && row->type == core::RowType::ToolResult) {
      std::erase_if(open.tool_calls, [&](const auto& call) { return call.first == result->tool_id; });
    }
  }
  return open;
}

}  // namespace

Result<std::vector<UnresolvedPrompt>, std::string> list_unresolved_prompts(
    const std::filesystem::path& log_path) {
  auto open = scan_open_items(log_path);
  if (!open) return unexpected(std::move(open.error()));
  return std::move(open->prompts);
}

Result<std::size_t, std::string> resolve_interrupted_session(SessionWriter& writer) {
  auto open = scan_open_items(writer.log_path());
  if (!open) return unexpected(std::move(open.error()));
  std::size_t added = 0;
  for (const auto& [tool_id, tool_name] : open->tool_calls) {
    core::ToolResultContent result;
    result.tool_id = tool_id;
    result.success = false;
    result.error = "Session was interrupted";
    result.tool_name = tool_name;
    auto written = writer.append(core::SessionRow::make(core::RowType::ToolResult, std::move(result)));
    if (!written) return unexpected(written.error().display());
    ++added;
  }
  for (const auto& prompt : open->prompts) {
    if (prompt.kind == core::PromptKind::Plan) continue;
    core::PromptResolvedContent resolved;
    resolved.prompt_id = prompt.prompt_id;
    resolved.prompt_kind = prompt.kind;
    resolved.status = core::PromptResolution::Cancelled;
    resolved.cancelled_reason = "session_interrupted";
    auto written = writer.append(core::SessionRow::make(core::RowType::PromptResolved, std::move(resolved)));
    if (!written) return unexpected(written.error().display());
    ++added;
  }
  return added;
}

}  // namespace tavrin::engine::sessions
