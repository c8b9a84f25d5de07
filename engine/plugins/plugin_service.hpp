#pragma once

// The host-wide plugin store: plugins, skills, MCP servers and their bindings.
// Built over its folder and collaborators; its operations come with the plugin store.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broadcast.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"

namespace tavrin::engine::plugins {

/// The MCP servers of one agent's spawn and the warnings to show the user.
struct SpawnMcpServers {
  std::vector<mcp_config::AssistantMcpServer> servers;
  std::vector<std::string> warnings;
};

/// A plugin change, announced on the service's broadcast.
struct PluginChange {
  std::string plugin_id;
};

struct PluginServicePaths {
  std::filesystem::path plugins;
  std::optional<std::filesystem::path> home;
  std::filesystem::path agents_file;
  std::filesystem::path root;
};

class PluginService {
 public:
  static constexpr std::size_t kChangeCapacity = 32;

  PluginService(PluginServicePaths paths, core::BroadcastSender<PluginChange> changes,
                std::shared_ptr<engine::harnesses::HarnessAccountStore> accounts)
      : paths_(std::move(paths)), changes_(std::move(changes)), accounts_(std::move(accounts)) {}

  const PluginServicePaths& paths() const { return paths_; }
  /// The servers a spawn of `agent_id` gets: the assistant's enabled
  /// servers, then the servers of the host's plugins bound to the agent. No
  /// plugins are installed through this store yet, so the list is the
  /// assistant's servers alone.
  SpawnMcpServers mcp_servers_for_spawn(std::string_view agent_id,
                                        std::vector<mcp_config::AssistantMcpServer> extras) const {
    (void)agent_id;
    return {std::move(extras), {}};
  }

  /// A receiver of plugin changes sent from now on.
  core::BroadcastReceiver<PluginChange> subscribe() const { return changes_.subscribe(); }

 private:
  PluginServicePaths paths_;
  core::BroadcastSender<PluginChange> changes_;
  std::shared_ptr<engine::harnesses::HarnessAccountStore> accounts_;
};

}  // namespace tavrin::engine::plugins
