#pragma once

// The project and agent lists of the loopback server, and the public view of
// agents.yaml that the agent list and the host's `get_agents` share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/registry.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "engine/mcp_http_server/route_table.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerContext;

/// One agent of agents.yaml as agents may see it: no prompts, tool
/// permissions or program paths.
struct AgentEntryPublic {
  std::string id;
  std::string name;
  std::string provider;
  bool enabled = true;
  bool validated = false;
  std::string color = "#888888";
  std::optional<std::string> default_permission_mode;
  std::optional<std::string> default_collaboration_mode;
  std::string model;
  std::optional<std::string> default_reasoning_effort;
  std::optional<std::string> default_account_id;

  static constexpr std::string_view record_name = "AgentEntryPublic";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("provider", self.provider);
    f.defaulted("enabled", self.enabled);
    f.defaulted("validated", self.validated);
    f.defaulted("color", self.color);
    f.field("default_permission_mode", self.default_permission_mode);
    f.field("default_collaboration_mode", self.default_collaboration_mode);
    f.defaulted("model", self.model);
    f.field("default_reasoning_effort", self.default_reasoning_effort);
    f.field("default_account_id", self.default_account_id);
  }
};

/// The agents of `path` in file order; without the file, one default entry
/// per harness of `registry`. "Failed to read agents file: {}" or "Failed to
/// parse agents file: {}" otherwise.
Result<std::vector<AgentEntryPublic>, std::string> read_agents_file_public(
    const std::filesystem::path& path, const adapters::HarnessRegistry& registry);

/// The entries as a JSON array, absent defaults as null.
nlohmann::json write_public_agents_json(const std::vector<AgentEntryPublic>& entries);

/// POST /assistant/agents/list: 401 without a valid credential, else the
/// public agents (an empty list when agents.yaml cannot be read).
RouteOutcome list_agents_route(ServerContext& server, const FamilyRequest& request);
/// POST /assistant/projects/list: 401 without a valid credential, else the
/// projects newest first with their identity keys.
RouteOutcome list_projects_route(ServerContext& server, const FamilyRequest& request);

}  // namespace tavrin::engine::mcp_http_server
