#include "adapters/agents_file.hpp"

#include <set>

#include "adapters/registry.hpp"
#include "core/atomic_file.hpp"

namespace tavrin::adapters {

ToolPermissionSet ToolPermissionSet::fresh() {
  ToolPermissionSet set;
  set.read = PermissionDefault::AlwaysAllow;
  set.glob = PermissionDefault::AlwaysAllow;
  set.grep = PermissionDefault::AlwaysAllow;
  return set;
}

AgentConfig default_agent_config(const HarnessDescriptor& descriptor) {
  AgentConfig row;
  row.id = descriptor.id;
  row.name = descriptor.display_name;
  row.provider = descriptor.provider;
  row.model = descriptor.default_model.value_or("");
  row.enabled = true;
  row.validated = false;
  row.color = descriptor.default_color;
  row.tool_permissions = ToolPermissionSet::fresh();
  return row;
}

Result<AgentsFile, std::string> load_agents_file(const std::filesystem::path& path) {
  AgentsFile file;
  auto text = core::read_file_if_exists(path);
  if (!text) return unexpected("Failed to read agents file: " + text.error().reason);
  if (*text) {
    auto node = core::parse_yaml(**text);
    if (!node) return unexpected("Failed to parse agents file: " + node.error().display());
    if (!node->is_null()) {
      auto read = core::read_node<AgentsFile>(*node);
      if (!read) return unexpected("Failed to parse agents file: " + read.error().display());
      file = std::move(*read);
    }
  }
  std::set<std::string, std::less<>> seen;
  std::vector<AgentConfig> rows;
  for (auto& row : file.agents) {
    if (seen.insert(row.id).second) rows.push_back(std::move(row));
  }
  for (const auto& descriptor : HarnessRegistry::global().snapshot()) {
    if (seen.insert(descriptor->id).second) rows.push_back(default_agent_config(*descriptor));
  }
  file.agents = std::move(rows);
  return file;
}

Result<void, std::string> save_agents_file(const std::filesystem::path& path, const AgentsFile& file) {
  auto written = core::atomic_write(path, core::write_yaml(file));
  if (!written) return unexpected("Failed to write agents file: " + written.error().reason);
  return {};
}

const AgentConfig* find_agent_entry(const std::vector<AgentConfig>& agents, std::string_view id) {
  for (const auto& row : agents) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace tavrin::adapters
