#pragma once

// agents.yaml: one configuration entry per agent (built-in or installed),
// keyed by the agent id, which is also the id of the agent's harness. Reading
// is strict (a broken file stays broken until a writer replaces it) and merges
// in a default entry for every registered harness the file lacks.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/registry.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace tavrin::adapters {

/// What an agent may do with a tool without asking, in the order of its stored numbers.
enum class PermissionDefault { AlwaysAllow, AlwaysAsk, AlwaysDeny };

constexpr std::array<std::pair<PermissionDefault, std::string_view>, 3> enum_names(PermissionDefault) {
  return {{{PermissionDefault::AlwaysAllow, "always_allow"},
           {PermissionDefault::AlwaysAsk, "always_ask"},
           {PermissionDefault::AlwaysDeny, "always_deny"}}};
}

/// A permission default per tool; a key missing on read takes the default set's value.
struct ToolPermissionSet {
  PermissionDefault edit = PermissionDefault::AlwaysAsk;
  PermissionDefault write = PermissionDefault::AlwaysAsk;
  PermissionDefault bash = PermissionDefault::AlwaysAsk;
  PermissionDefault read = PermissionDefault::AlwaysAllow;
  PermissionDefault glob = PermissionDefault::AlwaysAllow;
  PermissionDefault grep = PermissionDefault::AlwaysAllow;
  PermissionDefault web_fetch = PermissionDefault::AlwaysAsk;
  PermissionDefault web_search = PermissionDefault::AlwaysAsk;

  /// The default set: reads allowed, everything else asked.
  static ToolPermissionSet fresh() { return {}; }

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

/// The whole of agents.yaml; both keys are required on read.
struct AgentsFile {
  std::uint32_t schema_version = 1;
  std::vector<AgentConfig> agents;

  static constexpr std::string_view record_name = "AgentsFile";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("agents", self.agents);
  }
};

/// The entry a registered harness gets when agents.yaml has none for it.
AgentConfig default_agent_config(const HarnessDescriptor& descriptor);

/// Schema version 1 with one default entry per harness of the registry, in registry order.
AgentsFile default_agents_file(const HarnessRegistry& registry);

/// The entries of agents.yaml in file order (duplicate ids and unknown ids
/// kept), followed by a default entry for every registered harness the file
/// lacks, in registry order; a file whose status cannot be read (normally a
/// missing one) gives only those. Never writes. Errors:
/// "Failed to read agents file: {}" (also for text that is not UTF-8) and
/// "Failed to parse agents file: {}".
Result<AgentsFile, std::string> load_agents_file(const std::filesystem::path& path,
                                                 const HarnessRegistry& registry);

/// As `load_agents_file` for a writer holding the agents-file lock: a
/// missing file is created with the defaults, and a merge that appended
/// default entries is saved before it is returned; a failed save is the error.
Result<AgentsFile, std::string> read_or_create_agents_file(const std::filesystem::path& path,
                                                           const HarnessRegistry& registry);

/// Writes agents.yaml (all 15 keys of every entry, absent ones as null)
/// through an atomic replace. Errors: "Failed to serialize agents file: {}"
/// and "Failed to write agents file: {}"; the previous file then stays.
Result<void, std::string> save_agents_file(const std::filesystem::path& path, const AgentsFile& file);

/// The first entry with exactly this id, or null.
const AgentConfig* find_agent_entry(const std::vector<AgentConfig>& agents, std::string_view id);
AgentConfig* find_agent_entry(std::vector<AgentConfig>& agents, std::string_view id);

}  // namespace tavrin::adapters
