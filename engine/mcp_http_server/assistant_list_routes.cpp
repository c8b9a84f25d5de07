// POST /assistant/projects/list and POST /assistant/agents/list: the
// projects registered on this host and the public view of its agents. Both
// need a valid credential and otherwise never fail: a store that cannot be
// read gives an empty list.

#include <system_error>

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_http_server/assistant_lists.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/mcp_http_server/session_routes.hpp"
#include "engine/projects/project.hpp"
#include "engine/projects/project_operations.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

struct AgentsFilePublic {
  std::int32_t schema_version = 0;
  std::vector<AgentEntryPublic> agents;
  static constexpr std::string_view record_name = "AgentsFilePublic";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("agents", self.agents);
  }
};

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

bool authenticated(const ServerContext& server, const FamilyRequest& request) {
  return request.principal.has_value() || resolve_principal(server, request.token).has_value();
}

}  // namespace

Result<std::vector<AgentEntryPublic>, std::string> read_agents_file_public(
    const std::filesystem::path& path, const adapters::HarnessRegistry& registry) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(path, error)) {
    std::vector<AgentEntryPublic> defaults;
    for (const auto& harness : registry.snapshot()) {
      AgentEntryPublic entry;
      entry.id = harness->id;
      entry.name = harness->display_name;
      entry.provider = harness->provider;
      entry.color = harness->default_color;
      entry.model = harness->default_model.value_or("");
      defaults.push_back(std::move(entry));
    }
    return defaults;
  }
  auto text = core::read_file(path);
  if (!text) return unexpected("Failed to read agents file: " + text.error().display());
  auto file = core::read_yaml<AgentsFilePublic>(*text);
  if (!file) return unexpected("Failed to parse agents file: " + file.error().display());
  return std::move(file->agents);
}

nlohmann::json write_public_agents_json(const std::vector<AgentEntryPublic>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) {
    list.push_back({{"id", entry.id},
                    {"name", entry.name},
                    {"provider", entry.provider},
                    {"enabled", entry.enabled},
                    {"validated", entry.validated},
                    {"color", entry.color},
                    {"default_permission_mode", text_or_null(entry.default_permission_mode)},
                    {"default_collaboration_mode", text_or_null(entry.default_collaboration_mode)},
                    {"model", entry.model},
                    {"default_reasoning_effort", text_or_null(entry.default_reasoning_effort)},
                    {"default_account_id", text_or_null(entry.default_account_id)}});
  }
  return list;
}

RouteOutcome list_agents_route(ServerContext& server, const FamilyRequest& request) {
  if (!authenticated(server, request)) return auth_error_response(McpAuthError::unauthorized());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/agents/list");
  auto agents =
      read_agents_file_public(server.app->storage_paths().agents_file, *server.app->harness_registry);
  return data_response(write_public_agents_json(agents ? *agents : std::vector<AgentEntryPublic>{}));
}

RouteOutcome list_projects_route(ServerContext& server, const FamilyRequest& request) {
  if (!authenticated(server, request)) return auth_error_response(McpAuthError::unauthorized());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/projects/list");
  auto loaded = projects::load_projects_from_dir(server.app->projects_dir);
  std::vector<engine::projects::ProjectRecord> projects =
      loaded ? std::move(*loaded) : std::vector<engine::projects::ProjectRecord>{};
  // Newest first.
  std::stable_sort(projects.begin(), projects.end(),
                   [](const engine::projects::ProjectRecord& a, const engine::projects::ProjectRecord& b) {
                     return a.created_at > b.created_at;
                   });
  std::vector<std::filesystem::path> paths;
  for (const auto& project : projects) paths.emplace_back(project.repo_path);
  auto keys = engine::projects::enrich_project_keys(paths);
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < projects.size() && i < keys.size(); ++i) {
    const auto& project = projects[i];
    list.push_back({{"id", project.id.to_string()},
                    {"name", project.name},
                    {"repo_path", core::to_utf8_lossy(project.repo_path)},
                    {"org_tag_id", text_or_null(project.org_tag_id)},
                    {"project_key", keys[i].project_key.value_or(project.repo_path)},
                    {"display_name", keys[i].display_name.value_or(project.name)}});
  }
  return data_response(list);
}

}  // namespace tavrin::engine::mcp_http_server
