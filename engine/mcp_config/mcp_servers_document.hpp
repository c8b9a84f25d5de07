#pragma once

// The MCP configuration that makes an agent program start `tavrin-mcp`: the
// server records of a harness, the `mcpServers` JSON document that carries
// them, and the per-session spawn configuration built from them, which
// holds the reserved `tavrin` entry with the sidecar's arguments.
//
// The spawn configuration holds a single-use bootstrap on its command line,
// so its folder and file are owner-only from the moment they exist.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace tavrin::engine::mcp_config {

/// A server started over standard input and output.
struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;

  static constexpr std::string_view record_name = "Stdio";
  static constexpr std::string_view tag = "stdio";
  static void fields(auto& f, auto& self) {
    f.field("command", self.command);
    f.defaulted("args", self.args);
    f.defaulted("env", self.env);
    f.field("cwd", self.cwd);
  }
  friend bool operator==(const StdioTransport&, const StdioTransport&) = default;
};

/// A server reached over HTTP.
struct HttpTransport {
  std::string url;
  std::map<std::string, std::string> headers;

  static constexpr std::string_view record_name = "Http";
  static constexpr std::string_view tag = "http";
  static void fields(auto& f, auto& self) {
    f.field("url", self.url);
    f.defaulted("headers", self.headers);
  }
  friend bool operator==(const HttpTransport&, const HttpTransport&) = default;
};

/// A server reached over server-sent events.
struct SseTransport {
  std::string url;
  std::map<std::string, std::string> headers;

  static constexpr std::string_view record_name = "Sse";
  static constexpr std::string_view tag = "sse";
  static void fields(auto& f, auto& self) {
    f.field("url", self.url);
    f.defaulted("headers", self.headers);
  }
  friend bool operator==(const SseTransport&, const SseTransport&) = default;
};

using McpTransport = std::variant<StdioTransport, HttpTransport, SseTransport>;

constexpr core::TaggedUnion tagged_union(std::type_identity<McpTransport>) {
  return {"McpTransport"};
}

/// One MCP server record of a harness.
struct AssistantMcpServer {
  std::string name;
  McpTransport transport;
  bool enabled = true;

  static constexpr std::string_view record_name = "AssistantMcpServer";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("transport", self.transport);
    f.defaulted("enabled", self.enabled);
  }
  friend bool operator==(const AssistantMcpServer&, const AssistantMcpServer&) = default;
};

/// One member of an `mcpServers` object.
struct McpServerEntry {
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::uint64_t> timeout;
    friend bool operator==(const Stdio&, const Stdio&) = default;
  };
  struct Remote {
    /// "http" or "sse".
    std::string type;
    std::string url;
    std::map<std::string, std::string> headers;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  std::variant<Stdio, Remote> form;
  friend bool operator==(const McpServerEntry&, const McpServerEntry&) = default;
};

/// Name of the engine's own entry, which no other server may take.
inline constexpr std::string_view kReservedServerName = "tavrin";
/// Time-out of the engine's own entry: seven days in milliseconds.
inline constexpr std::uint64_t kSidecarTimeoutMs = 604800000;

/// The entries of the enabled records in input order (names may repeat): a
/// record named `tavrin` is skipped with a warning; a stdio `cwd` is dropped,
/// with a warning unless it names the record's `PLUGIN_ROOT`.
std::vector<std::pair<std::string, McpServerEntry>> mcp_entries_from_servers(
    const std::vector<AssistantMcpServer>& servers);

/// The pretty `mcpServers` document: names and map keys in ascending byte
/// order, entry members in their fixed order, no final newline. Fails only
/// when a text is not valid UTF-8 (the writer's message).
Result<std::string, std::string> serialize_mcp_servers(const std::map<std::string, McpServerEntry>& servers);

/// `<dir>/mcp-spawn/<id>.json`.
std::filesystem::path mcp_spawn_config_path(const std::filesystem::path& dir, std::string_view id);

/// The environment variable that carries a sidecar's restart proof.
inline constexpr std::string_view kRestartSecretEnv = "TAVRIN_MCP_RESTART_SECRET";

/// Writes the spawn configuration: the reserved `tavrin` entry (the program,
/// `args`, the one `env` pair when given, the seven-day time-out) and the
/// entries of `servers`, a later one replacing an earlier of the same name.
/// The folder is made 0700 and the file is created 0600. Errors: "Failed to
/// create MCP config parent dir: {}", "Failed to serialize MCP config: {}",
/// "Failed to write MCP config: {}".
Result<void, std::string> write_mcp_spawn_config(
    const std::filesystem::path& path, const std::filesystem::path& program,
    const std::vector<std::string>& args, const std::optional<std::pair<std::string, std::string>>& env,
    const std::vector<AssistantMcpServer>& servers);

/// Deletes a spawn configuration; a missing file is fine, other failures are
/// logged as warnings.
void delete_mcp_spawn_config(const std::filesystem::path& path);

}  // namespace tavrin::engine::mcp_config
