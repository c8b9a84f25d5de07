#pragma once

// The two rules that may decide an agent's permission request before the
// user sees it: the agent's configured tool permissions (one setting per
// family of tools) and the "always allow" answers given during the current
// agent process, which die with that process.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "adapters/agents_file.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::prompts {

/// The prefix of the system's own MCP tools as agents name them.
inline constexpr std::string_view kMcpToolPrefix = "mcp__tavrin__";

/// The setting that governs a tool name (exact, case-sensitive); AlwaysAsk
/// for every name outside the table.
adapters::PermissionDefault tool_permission_for(std::string_view tool_name,
                                                const adapters::ToolPermissionSet& permissions);

/// False for the system tools that must always be asked.
bool is_always_allow_eligible(std::string_view normalised_tool_name);

/// The name under which an "always allow" answer is remembered: the name
/// without the MCP prefix, for the system's own eligible `tv_` tools only.
std::optional<std::string_view> always_allow_key(std::string_view tool_name);

/// The "always allow" answers per work item, valid for one agent process.
class AlwaysAllowGrants {
 public:
  /// Remembers `key`; a grant of another process generation starts a new set.
  void grant(const core::Uuid& work_item_id, std::uint64_t generation, std::string key);
  /// Whether `key` was granted during `generation`; a record of another
  /// generation is removed and answers false.
  bool is_always_allowed(const core::Uuid& work_item_id, std::uint64_t generation, std::string_view key);

 private:
  struct Record {
    std::uint64_t generation = 0;
    std::set<std::string, std::less<>> tools;
  };
  std::mutex mutex_;
  std::unordered_map<core::Uuid, Record> records_;
};

/// The tool permissions configured for `agent_id` in the agents file; none
/// when the file or the agent's row is missing or the file cannot be read.
std::optional<adapters::ToolPermissionSet> agent_tool_permissions(const std::filesystem::path& agents_file,
                                                                  std::string_view agent_id);

}  // namespace tavrin::engine::prompts
