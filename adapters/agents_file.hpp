#pragma once

// agents.yaml: one configuration row per agent (built-in or installed), keyed
// by the agent id, which is also the id of the agent's harness.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace tavrin::adapters {

struct HarnessDescriptor;

/// What an agent may do with a tool without asking, in the order of its stored numbers.
enum class PermissionDefault { AlwaysAllow, AlwaysAsk, AlwaysDeny };

constexpr std::array<std::pair<PermissionDefault, std::string_view>, 3> enum_names(PermissionDefault) {
  return {{{PermissionDefault::AlwaysAllow, "always_allow"},
           {PermissionDefault::AlwaysAsk, "always_ask"},
           {PermissionDefault::AlwaysDeny, "always_deny"}}};
}

struct ToolPermissionSet {
  PermissionDefault edit = PermissionDefault::AlwaysAsk;
  PermissionDefault write = PermissionDefault::AlwaysAsk;
  PermissionDefault bash = PermissionDefault::AlwaysAsk;
  PermissionDefault read = PermissionDefault::AlwaysAsk;
  PermissionDefault glob = PermissionDefault::AlwaysAsk;
  PermissionDefault grep = PermissionDefault::AlwaysAsk;
  PermissionDefault web_fetch = PermissionDefault::AlwaysAsk;
  PermissionDefault web_search = PermissionDefault::AlwaysAsk;

  /// The set a fresh agent row gets: reads allowed, everything else asked.
  static ToolPermissionSet fresh();

  static constexpr std::string_view record_name = "ToolPermissionSet";
  static void fields(auto& f, auto& self) {
    f.defaulted("edit", self.edit);
    f.defaulted("write", self.write);
    f.defaulted("bash", self.bash);
    f.defaulted("read", self.read);
    f.defaulted("glob", self.glob);
    f.defaulted("grep", self.grep);
    f.defaulted("web_fetch", self.web_fetch);
    f.defaulted("web_search", self.web_search);
  }
  friend bool operator==(const ToolPermissionSet&, const ToolPermissionSet&) = default;
};

/// One row of agents.yaml.
struct AgentConfig {
  std::string id;
  std::string name;
  std::string provider;
  std::string model;
  bool enabled = true;
  bool validated = false;
  std::optional<std::string> validated_at;
  std::string color;
  std::optional<std::string> default_system_prompt;
  ToolPermissionSet tool_permissions;
  std::optional<std::string> cli_path;
  std::optional<std::string> default_reasoning_effort;
  std::optional<std::string> default_permission_mode;
  std::optional<std::string> default_collaboration_mode;
  std::optional<std::string> default_account_id;

  static constexpr std::string_view record_name = "AgentConfig";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("provider", self.provider);
    f.field("model", self.model);
    f.field("enabled", self.enabled);
    f.field("validated", self.validated);
    f.nullable("validated_at", self.validated_at);
    f.field("color", self.color);
    f.nullable("default_system_prompt", self.default_system_prompt);
    f.field("tool_permissions", self.tool_permissions);
    f.nullable("cli_path", self.cli_path);
    f.nullable("default_reasoning_effort", self.default_reasoning_effort);
    f.nullable("default_permission_mode", self.default_permission_mode);
    f.nullable("default_collaboration_mode", self.default_collaboration_mode);
    f.nullable("default_account_id", self.default_account_id);
  }
  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

/// The whole of agents.yaml.
struct AgentsFile {
  std::uint32_t schema_version = 1;
  std::vector<AgentConfig> agents;

  static constexpr std::string_view record_name = "AgentsFile";
  static void fields(auto& f, auto& self) {
    f.defaulted("schema_version", self.schema_version);
    f.defaulted("agents", self.agents);
  }
};

/// The row a registered harness gets when agents.yaml has none for it.
AgentConfig default_agent_config(const HarnessDescriptor& descriptor);

/// The rows of agents.yaml in file order (the first of several rows with one
/// id wins), followed by a default row for every registered harness the file
/// lacks, in registry order; a missing file gives only those. Errors:
/// "Failed to read agents file: {}" and "Failed to parse agents file: {}".
Result<AgentsFile, std::string> load_agents_file(const std::filesystem::path& path);

/// Writes agents.yaml (absent optional members as null) through an atomic
/// replace. Errors: "Failed to serialize agents file: {}" and
/// "Failed to write agents file: {}".
Result<void, std::string> save_agents_file(const std::filesystem::path& path, const AgentsFile& file);

/// The first row with exactly this id, or null.
const AgentConfig* find_agent_entry(const std::vector<AgentConfig>& agents, std::string_view id);

}  // namespace tavrin::adapters
