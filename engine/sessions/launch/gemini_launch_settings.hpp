#pragma once

// The launch step that makes a session's MCP servers reachable for Gemini
// CLI: an ordinary session gets a per-launch settings file that the agent is
// pointed at through `GEMINI_CLI_SYSTEM_SETTINGS_PATH`; an assistant session
// gets its servers merged into its workspace's settings. Every problem is a
// session warning; the launch always goes on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/work_item.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"

namespace tavrin::engine::sessions::launch {

/// The variable that points Gemini CLI at the per-launch settings file.
inline constexpr std::string_view kGeminiSystemSettingsEnv = "GEMINI_CLI_SYSTEM_SETTINGS_PATH";

struct GeminiLaunchSettings {
  /// Texts for session warning rows, in the order produced.
  std::vector<std::string> warnings;
  /// The per-launch settings file, when one was written.
  std::optional<std::filesystem::path> system_settings_path;
};

/// `<root>/mcp-spawn/<session id>.gemini-settings.json`.
std::filesystem::path gemini_settings_path(const std::filesystem::path& data_root,
                                           std::string_view session_id);

/// Nothing for a harness other than exactly `gemini`. Ordinary sessions:
/// the enabled remote servers go into a per-launch copy of the platform
/// settings (none: nothing happens). Assistant sessions: every enabled server
/// goes into the workspace settings.
GeminiLaunchSettings prepare_gemini_launch_settings(
    std::string_view harness_id, const core::WorkItemFull& work_item,
    const std::optional<std::filesystem::path>& data_root,
    const std::vector<mcp_config::AssistantMcpServer>& servers,
    const std::filesystem::path& platform_settings);

}  // namespace tavrin::engine::sessions::launch
