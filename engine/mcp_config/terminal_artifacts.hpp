#pragma once

// The MCP configuration for agent programs that users start by hand in the
// system's terminals: one artifact file per known terminal harness in
// `mcp-terminal/` of the data root, holding only the plugin MCP servers bound
// to that harness (a terminal run has no session, so no `tavrin` entry), and
// for the harnesses that take a config file or command-line overrides
// (`claude`, `codex`) a terminal wrapper that hands the file over. Which
// harnesses these are, and how each takes its file, their profiles say.
// Recomputed in full at every plugin projection; every failure is logged and
// the next harness is processed.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/harness_profile.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"

namespace tavrin::engine::mcp_config {

using adapters::TerminalArtifactKind;
using adapters::TerminalMcpFormat;

/// One row of the terminal harness table.
struct TerminalMcpHarness {
  std::string_view harness_id;
  std::string_view command;
  std::string_view artifact_file;
  TerminalArtifactKind kind;
  /// EnvPath rows: the variable pointed at the artifact.
  std::string_view env_var;
  TerminalMcpFormat format = TerminalMcpFormat::McpServersJson;
  /// The wrapper also hands over the agent-hook settings file.
  bool takes_hook_settings = false;
};

/// The built-in harnesses whose profile configures them for the terminals,
/// in registration order: claude-code, codex, gemini, opencode.
const std::vector<TerminalMcpHarness>& terminal_mcp_harnesses();

/// The agent-hook files prepared before the artifacts are synchronised.
struct AgentHookArtifacts {
  std::optional<std::filesystem::path> claude_settings;
  std::optional<std::filesystem::path> hook_script;
};

/// A registered harness and whether `agents.yaml` enables it.
struct HarnessEnabled {
  std::string harness_id;
  bool enabled = true;
};

/// "/bin/sh '{script}' {agent}" with every single quote of the path written '"'"'.
std::string agent_hook_command(const std::filesystem::path& script, std::string_view agent_id);

/// The Gemini settings form of one server.
nlohmann::json gemini_server_entry(const AssistantMcpServer& server);

/// Writes an owner-only file atomically (parent made 0700); an existing
/// regular file with the same bytes only gets its mode set to 0600.
Result<void, core::IoError> write_private_artifact(const std::filesystem::path& path,
                                                   std::string_view content);

/// Deletes an artifact; a missing file is fine, other failures are logged.
void remove_terminal_mcp_artifact(const std::filesystem::path& path);

/// The terminal wrappers of commands that need one, provided by the agent hooks.
class TerminalWrappers {
 public:
  virtual ~TerminalWrappers() = default;
  /// The real program of `command` outside the wrapper directory.
  virtual std::optional<std::filesystem::path> resolve_real_binary(std::string_view command) = 0;
  /// The wrapper script, or none where only a shell snippet is offered.
  virtual std::optional<std::string> render(const TerminalMcpHarness& row, const std::filesystem::path& real,
                                            const std::filesystem::path& artifact,
                                            const std::optional<std::filesystem::path>& claude_settings,
                                            const std::optional<std::filesystem::path>& hook_script) = 0;
  virtual Result<void, std::string> install(std::string_view command, const std::string& script) = 0;
  virtual Result<void, std::string> remove(std::string_view command) = 0;
};

/// Where the Gemini platform settings are read from.
inline constexpr std::string_view kGeminiPlatformSettings = "/etc/gemini-cli/settings.json";

/// The artifact text of one harness of the table (nothing for any other id),
/// nothing to write, or an error message.
Result<std::optional<std::string>, std::string> render_terminal_mcp_config(
    std::string_view harness_id, const std::vector<AssistantMcpServer>& servers,
    const std::optional<std::filesystem::path>& hook_script,
    const std::filesystem::path& fallback_hook_script,
    const std::filesystem::path& gemini_platform_settings = kGeminiPlatformSettings);

/// What one synchronisation works on.
struct TerminalArtifactSync {
  std::filesystem::path data_root;
  std::vector<HarnessEnabled> agents;
  std::map<std::string, std::vector<AssistantMcpServer>> servers;
  AgentHookArtifacts hooks;
  bool shims_enabled = true;
  /// Null: wrappers are left as they are.
  TerminalWrappers* wrappers = nullptr;
  std::filesystem::path gemini_platform_settings{kGeminiPlatformSettings};
};

/// Writes or removes every harness's artifact (and wrapper) as the inputs say.
void sync_terminal_mcp_artifacts(const TerminalArtifactSync& sync);

}  // namespace tavrin::engine::mcp_config
