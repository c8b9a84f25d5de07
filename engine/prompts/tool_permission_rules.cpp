#include "engine/prompts/tool_permission_rules.hpp"

#include <array>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/record.hpp"

namespace tavrin::engine::prompts {

using adapters::PermissionDefault;
using adapters::ToolPermissionSet;

PermissionDefault tool_permission_for(std::string_view tool_name, const ToolPermissionSet& permissions) {
  if (tool_name == "Edit" || tool_name == "NotebookEdit" || tool_name == "tv_edit_file")
    return permissions.edit;
  if (tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "tv_write_file")
    return permissions.write;
  if (tool_name == "Bash" || tool_name == "tv_bash") return permissions.bash;
  if (tool_name == "Read") return permissions.read;
  if (tool_name == "Glob" || tool_name == "LS") return permissions.glob;
  if (tool_name == "Grep") return permissions.grep;
  if (tool_name == "WebFetch") return permissions.web_fetch;
  if (tool_name == "WebSearch") return permissions.web_search;
  return PermissionDefault::AlwaysAsk;
}

bool is_always_allow_eligible(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kAlwaysAsked = {
      "tv_remember",        "tv_create_routine",     "tv_update_routine",
      "tv_delete_routine",  "tv_approve_permission", "tv_answer_question",
      "tv_attach_worktree", "tv_task_start_work",    "tv_set_session_permission_mode"};
  for (auto asked : kAlwaysAsked) {
    if (name == asked) return false;
  }
  return true;
}

std::optional<std::string_view> always_allow_key(std::string_view tool_name) {
  if (tool_name.starts_with(kMcpToolPrefix)) tool_name.remove_prefix(kMcpToolPrefix.size());
  if (tool_name.size() < 3 || !tool_name.starts_with("tv_")) return std::nullopt;
  if (!is_always_allow_eligible(tool_name)) return std::nullopt;
  return tool_name;
}

void AlwaysAllowGrants::grant(const core::Uuid& work_item_id, std::uint64_t generation, std::string key) {
  std::lock_guard lock(mutex_);
  Record& record = records_[work_item_id];
  if (record.generation != generation) {
    record.generation = generation;
    record.tools.clear();
  }
  record.tools.insert(std::move(key));
}

bool AlwaysAllowGrants::is_always_allowed(const core::Uuid& work_item_id, std::uint64_t generation,
                                          std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(work_item_id);
  if (it == records_.end()) return false;
  if (it->second.generation != generation) {
    records_.erase(it);
    return false;
  }
  return it->second.tools.contains(key);
}

std::optional<ToolPermissionSet> agent_tool_permissions(const std::filesystem::path& agents_file,
                                                        std::string_view agent_id) {
  auto text = core::read_file_if_exists(agents_file);
  if (!text || !*text) return std::nullopt;
  auto file = core::read_yaml<adapters::AgentsFile>(**text);
  if (!file) {
    log::warn("tavrin_engine::mcp_http_server", "[mcp-http] agents file {} could not be read: {}",
              agents_file.string(), file.error().display());
    return std::nullopt;
  }
  for (const auto& agent : file->agents) {
    if (agent.id == agent_id) return agent.tool_permissions;
  }
  return std::nullopt;
}

}  // namespace tavrin::engine::prompts
