#pragma once

// What the engine needs to know about one harness besides its descriptor
// table entry: its own adapter, when it has one, and the agent-specific facts
// the engine applies when it launches the agent, keeps its accounts and
// configures it for the terminals. Each harness describes itself in its own
// adapter folder; a harness without a profile (every ACP harness installed at
// run time) has the defaults.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter_family.hpp"

namespace tavrin::adapters {

class AgentAdapter;

/// Builds a built-in adapter from the instantiation argument, the resolved
/// program path.
using AdapterConstructor = std::shared_ptr<AgentAdapter> (*)(const std::string& cli_path);

/// One built-in adapter constructor, keyed by harness id.
struct AdapterFactory {
  std::string_view id;
  AdapterConstructor construct = nullptr;
  /// The family of the adapter; none for an adapter outside the three families.
  std::optional<AdapterFamily> family;
  friend bool operator==(const AdapterFactory& a, const AdapterFactory& b) { return a.id == b.id; }
};

/// How a harness started by hand in a terminal finds the MCP configuration
/// written for it.
enum class TerminalArtifactKind { ConfigFile, CliOverrides, EnvPath };

/// The form of that configuration.
enum class TerminalMcpFormat {
  McpServersJson,  ///< {"mcpServers": {...}}
  CodexOverrides,  ///< one `mcp_servers.<name>.<key>=<TOML value>` line per setting
  GeminiSettings,  ///< the platform settings with the servers and the status hooks merged in
  OpenCodeConfig,  ///< {"mcp": {...}}
};

/// The MCP configuration of a harness run in a terminal.
struct TerminalMcpSetup {
  /// The program's command name.
  std::string_view command;
  /// The artifact's file name in `mcp-terminal/`.
  std::string_view artifact_file;
  TerminalArtifactKind kind = TerminalArtifactKind::ConfigFile;
  /// EnvPath: the variable pointed at the artifact.
  std::string_view env_var;
  TerminalMcpFormat format = TerminalMcpFormat::McpServersJson;
  /// The terminal wrapper also hands over the agent-hook settings file.
  bool takes_hook_settings = false;
};

struct HarnessProfile {
  /// The folder of the harness's session logs, under the data root.
  std::string_view session_log_dir = "sessions";
  /// The variable that points the program at a managed account's
  /// configuration folder; empty: the harness has no managed accounts.
  std::string_view account_config_env;
  /// The program is installed and updated by a service of its own, not by
  /// the harness update service: a launch does not wait for the latter, and
  /// the latter does not record the versions detection finds.
  bool own_update_service = false;
  /// The model a launch chooses is given on the command line and holds from
  /// the start: the launch does not set it again over the protocol.
  bool model_set_at_spawn = false;
  /// How the harness is configured for the terminals; none: it is not.
  std::optional<TerminalMcpSetup> terminal_mcp;
  /// The shell command that resumes one of its conversations in a terminal,
  /// followed by the conversation id; empty: none.
  std::string_view terminal_resume_command;
};

}  // namespace tavrin::adapters
