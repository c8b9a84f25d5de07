#include "engine/prompts/agent_tool_permissions.hpp"

#include <vector>

#include "core/atomic_file.hpp"
#include "core/json_members.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/prompts/tool_permission_rules.hpp"

namespace tavrin::engine::prompts {

namespace {

using adapters::PermissionDefault;
using adapters::ToolPermissionSet;

// Only the keys the look-up needs; every other key of the file is ignored.
struct AgentEntryMinimal {
  std::string id;
  ToolPermissionSet tool_permissions;

  static constexpr std::string_view record_name = "AgentEntryMinimal";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.defaulted("tool_permissions", self.tool_permissions);
  }
};

struct AgentsFileMinimal {
  std::int64_t schema_version = 0;
  std::vector<AgentEntryMinimal> agents;

  static constexpr std::string_view record_name = "AgentsFileMinimal";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("agents", self.agents);
  }
};

PermissionDefault when_equal(PermissionDefault a, PermissionDefault b) {
  return a == b ? a : PermissionDefault::AlwaysAsk;
}

std::optional<PermissionDefault> decision_by_acp_kind(const nlohmann::json* details,
                                                      const ToolPermissionSet& permissions) {
  if (!details) return std::nullopt;
  const auto* acp = core::json_member(*details, "_acp");
  if (!acp || !acp->is_object()) return std::nullopt;
  auto kind = core::json_text(*acp, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "read") return permissions.read;
  if (*kind == "edit" || *kind == "move" || *kind == "delete")
    return when_equal(permissions.edit, permissions.write);
  if (*kind == "search") {
    if (permissions.glob == permissions.grep && permissions.grep == permissions.web_search)
      return permissions.glob;
    return PermissionDefault::AlwaysAsk;
  }
  if (*kind == "execute") return permissions.bash;
  if (*kind == "fetch") return permissions.web_fetch;
  return PermissionDefault::AlwaysAsk;
}

}  // namespace

std::optional<ToolPermissionSet> lookup_agent_tool_permissions(const std::filesystem::path& agents_file,
                                                               std::string_view agent_id) {
  auto text = core::read_file(agents_file);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  auto file = core::read_yaml<AgentsFileMinimal>(*text);
  if (!file) return std::nullopt;
  for (const auto& entry : file->agents) {
    if (entry.id == agent_id) return entry.tool_permissions;
  }
  return std::nullopt;
}

PermissionDefault tool_permission_decision(std::string_view tool_name, const nlohmann::json* details,
                                           const ToolPermissionSet& permissions) {
  if (auto by_kind = decision_by_acp_kind(details, permissions)) return *by_kind;
  if (tool_name == "webSearch" || tool_name == "web_search") return permissions.web_search;
  if (tool_name == "fileChange" || tool_name == "applyPatchApproval")
    return when_equal(permissions.edit, permissions.write);
  if (tool_name == "commandExecution" || tool_name == "execCommandApproval") return permissions.bash;
  return engine::prompts::tool_permission_for(tool_name, permissions);
}

}  // namespace tavrin::engine::prompts
