#pragma once

// An assistant's configuration as a session launch reads it: its system
// prompt settings and its MCP servers. The configuration file belongs to the
// assistant subsystem; until it lands, loading answers "not available" and a
// launch takes its documented fallbacks (the append file alone, no extras).

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/sessions/launch/launch_settings.hpp"

namespace tavrin::engine::assistants {

struct AssistantConfig {
  engine::sessions::launch::AssistantPromptSettings system_prompt;
  /// Whether the append file `.tavrin/append.md` is in use.
  bool uses_append_file = false;
  std::vector<mcp_config::AssistantMcpServer> mcp_servers;
};

/// The configuration in `assistant_dir`, or why it could not be loaded.
Result<AssistantConfig, std::string> load_assistant_config(const std::filesystem::path& assistant_dir);

}  // namespace tavrin::engine::assistants
