#pragma once

// The daemon's session event sink and MCP notifier: what a window would
// show of a session (models, cleared context, slash commands, MCP server
// health) and the MCP server's attention and notification requests become
// log lines.

#include "engine/mcp_http_server/mcp_ui_notifier.hpp"
#include "engine/sessions/launch/launch_request.hpp"

namespace tavrin::cli::daemon {

class CliSessionEventSink final : public engine::sessions::launch::SessionEventSink {
 public:
  /// INFO "Agent models discovered" with `model_count`.
  void models(const core::Uuid& session_id, const nlohmann::json& models) override;
  /// INFO "Session cleared" with `context_generation`.
  void session_cleared(const core::Uuid& session_id, std::uint64_t generation) override;
  /// DEBUG "Tray attention changed (no-op in daemon)".
  void tray_attention() override;
  /// INFO "Slash commands discovered" with `command_count`.
  void slash_commands(const core::Uuid& session_id, const nlohmann::json& commands,
                      const std::string& working_directory) override;
  /// WARN "MCP servers not connected" with the unhealthy "name=status"
  /// entries, or INFO "MCP servers reported healthy" with `server_count`.
  void mcp_status(const core::Uuid& session_id, const nlohmann::json& servers) override;
};

class CliMcpHandler final : public engine::mcp_http_server::McpUiNotifier {
 public:
  /// DEBUG "MCP tray attention state changed (no-op in daemon)".
  void tray_attention_state_changed() override;
  /// INFO "MCP notification (daemon mode, no native notification)"; nothing is shown.
  void notification(std::string title, std::string body, std::string identifier) override;
};

}  // namespace tavrin::cli::daemon
