#pragma once

// What the loopback MCP server asks of the host's user interface: attention
// in the tray, and a native notification. Hosts without a window log them.

#include <string>

namespace tavrin::engine::mcp_http_server {

class McpUiNotifier {
 public:
  virtual ~McpUiNotifier() = default;

  /// Something now needs, or no longer needs, the user's attention.
  virtual void tray_attention_state_changed() = 0;
  /// A notification for the user.
  virtual void notification(std::string title, std::string body, std::string identifier) = 0;
};

}  // namespace tavrin::engine::mcp_http_server
