#pragma once

// The per-launch MCP configuration: what lets a session's agent start the MCP
// helper `tavrin-mcp` and reach the system's own tools. A launch registers a
// single-use bootstrap for the session, chooses a restart secret, builds the
// helper's arguments and, for harnesses that read their MCP servers from a
// file, writes `mcp-spawn/<session id>.json` (0600 in a 0700 folder, both
// owner-only from the moment they exist: the file holds the bootstrap).
//
// Nothing here fails a launch: every problem is logged and answered with "no
// configuration", after the registrations made so far were undone; the
// session then runs without routed permission prompts and `tv_*` tools.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/adapter_types.hpp"
#include "core/work_item.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"

namespace tavrin::engine::sessions::launch {
class McpBootstrapRegistry;
class McpCapabilityRegistry;
class McpReadyRegistry;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::sessions::launch {

/// The loopback server's registries a launch registers the session with.
struct McpRegistries {
  std::shared_ptr<McpCapabilityRegistry> capabilities;
  std::shared_ptr<McpBootstrapRegistry> bootstraps;
  std::shared_ptr<McpReadyRegistry> ready;
};

/// Forgets the session's capability tokens, pending bootstraps and ready
/// entry, in this order. Never fails.
void revoke_mcp_registrations(const McpRegistries& registries, const core::Uuid& session_id);

/// What the adapter's spawn receives to wire the helper in.
using adapters::McpSpawnConfig;

/// The launch's part of the configuration.
struct McpSpawnInput {
  /// Where `tavrin-mcp` was found; none when it was not.
  std::optional<std::filesystem::path> helper;
  /// Written into the file beside the system's entry (file mode only).
  std::vector<mcp_config::AssistantMcpServer> extra_servers;
  /// Only for harnesses that read a configuration file.
  bool write_file = false;
  bool enable_session_title_tool = false;
  /// The bootstrap registry makes the restart secret (file and command-line
  /// harnesses); otherwise it is made here.
  bool registry_made_secret = false;
  /// Whether the computer-use service currently holds its helper; none: it
  /// does not run in this engine.
  std::function<bool()> computer_use_ready;
};

/// Registers the session's bootstrap and builds its configuration. None when
/// the loopback server is not running (port 0, with the warning "MCP HTTP
/// server not running, permissions will not be routed"), without a helper,
/// or when the file could not be written ("Failed to write MCP spawn config:
/// {}"; the registrations are undone then).
std::optional<McpSpawnConfig> prepare_mcp_spawn(AppContext& ctx, const McpRegistries& registries,
                                                std::uint16_t port, const core::WorkItemFull& work_item,
                                                const McpSpawnInput& input);

}  // namespace tavrin::engine::sessions::launch
