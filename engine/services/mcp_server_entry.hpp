#pragma once

// One MCP server that a session's agent may reach, as the plugin store and an
// assistant's configuration list them: a name, how it is reached and whether
// it is enabled.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::engine::services {

/// A server the agent starts itself and talks to over standard input and output.
struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  /// Milliseconds.
  std::optional<std::uint64_t> timeout;
  friend bool operator==(const StdioTransport&, const StdioTransport&) = default;
};

/// A server reached over streamable HTTP; headers iterate by name.
struct HttpTransport {
  std::string url;
  std::map<std::string, std::string> headers;
  friend bool operator==(const HttpTransport&, const HttpTransport&) = default;
};

/// A server reached over server-sent events.
struct SseTransport {
  std::string url;
  std::map<std::string, std::string> headers;
  friend bool operator==(const SseTransport&, const SseTransport&) = default;
};

using McpTransport = std::variant<StdioTransport, HttpTransport, SseTransport>;

struct McpServerEntry {
  std::string name;
  McpTransport transport;
  bool enabled = true;
  friend bool operator==(const McpServerEntry&, const McpServerEntry&) = default;
};

/// True for HTTP and SSE servers.
inline bool is_remote(const McpServerEntry& server) {
  return !std::holds_alternative<StdioTransport>(server.transport);
}

}  // namespace tavrin::engine::services
