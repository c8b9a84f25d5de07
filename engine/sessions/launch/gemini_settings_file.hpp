#pragma once

// Gemini CLI reaches stdio MCP servers over the agent protocol, but remote
// (HTTP and SSE) servers only through its own settings files. These write the
// session's servers into such a file: a per-launch copy of the host's
// system-level settings, or an assistant workspace's `.gemini/settings.json`.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"

namespace tavrin::engine::sessions::launch {

/// The host's system-level Gemini settings, which a per-launch file stands in for.
inline constexpr std::string_view kGeminiPlatformSettings = "/etc/gemini-cli/settings.json";

/// Writes `path`: the platform settings object (an unreadable, invalid or
/// non-object file gives an empty one, with a warning; an `mcpServers` that
/// is not an object is replaced) with every server added under `mcpServers`.
/// The folder is made owner-only (0700) and the file is 0600 from its
/// creation, replaced through a temporary sibling. Returns the names that
/// replaced a platform server, in order; fails with an error text.
Result<std::vector<std::string>, std::string> write_gemini_launch_settings(
    const std::filesystem::path& path, const std::filesystem::path& platform_settings,
    const std::vector<mcp_config::AssistantMcpServer>& servers);

/// Merges the servers into the `mcpServers` object of
/// `<workspace>/.gemini/settings.json` (created when missing); a file that is
/// not a JSON object, or an `mcpServers` that is not one, is an error text.
Result<void, std::string> write_gemini_mcp_servers(
    const std::filesystem::path& workspace, const std::vector<mcp_config::AssistantMcpServer>& servers);

}  // namespace tavrin::engine::sessions::launch
