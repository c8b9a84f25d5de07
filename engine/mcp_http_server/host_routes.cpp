// POST /hosts/list and POST /hosts/projects/list: which hosts of the
// organisation a caller can reach and which projects a host has, together
// with this host's own id. The gate resolved the principal; the operator may
// list hosts but not projects.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/delegation/delegation.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/projects/project_operations.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

constexpr std::size_t kMaxLocalProjects = 500;

struct HostsListBody {
  std::optional<engine::sessions::CallerIdentity> caller;
  bool local_only = false;

  static constexpr std::string_view record_name = "HostsListBody";
  static void fields(auto& f, auto& self) {
    f.defaulted("caller", self.caller);
    f.defaulted("local_only", self.local_only);
  }
};

struct HostProjectsListBody {
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;

  static constexpr std::string_view record_name = "HostProjectsListBody";
  static void fields(auto& f, auto& self) {
    f.defaulted("host_id", self.host_id);
    f.defaulted("caller", self.caller);
  }
};

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json host_row(const engine::delegation::HostInventoryEntry& host) {
  return nlohmann::json{{"host_id", host.host_id},
                        {"label", host.label},
                        {"hostname", optional_text(host.hostname)},
                        {"platform", optional_text(host.platform)},
                        {"status", host.status},
                        {"is_self", host.is_self},
                        {"host_version", optional_text(host.host_version)},
                        {"supports_composer_context", host.supports_composer_context},
                        {"supports_task_providers", host.supports_task_providers},
                        {"supports_github_hub", host.supports_github_hub},
                        {"supports_debugger", host.supports_debugger},
                        {"supports_delegation_spawn", host.supports_delegation_spawn},
                        {"supports_review_notes", host.supports_review_notes},
                        {"avatar_color", optional_text(host.avatar_color)},
                        {"avatar_initials", optional_text(host.avatar_initials)},
                        {"avatar_icon", optional_text(host.avatar_icon)},
                        {"host_type", optional_text(host.host_type)},
                        {"kind", optional_text(host.kind)}};
}

nlohmann::json project_row(std::string id, std::string name, std::string repo_path,
                           const std::optional<std::string>& key,
                           const std::optional<std::string>& display_name) {
  nlohmann::json row{{"id", std::move(id)}, {"name", std::move(name)}, {"repo_path", std::move(repo_path)}};
  if (key) row["project_key"] = *key;
  if (display_name) row["display_name"] = *display_name;
  return row;
}

}  // namespace

Reply handle_hosts_list(ServerContext& server, const RawRequest& request,
                        const std::optional<engine::sessions::McpPrincipal>& principal) {
  auto body = core::read_json<HostsListBody>(request.body);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  if (auto checked = check_caller_matches_capability(principal, body->caller); !checked) {
    return auth_error_response(checked.error());
  }
  const std::string local_host_id = relay_host_id(server);
  nlohmann::json hosts = nlohmann::json::array();
  if (!body->local_only) {
    const auto& delegation = server.host.delegation;
    if (!delegation) return respond_remote_host_error(engine::delegation::DelegationError::not_connected());
    auto inventory = delegation->fetch_delegation_host_list();
    if (!inventory) return respond_remote_host_error(inventory.error());
    for (const auto& host : *inventory) hosts.push_back(host_row(host));
  }
  return data_response(nlohmann::json{{"hosts", std::move(hosts)}, {"local_host_id", local_host_id}});
}

Reply handle_host_projects_list(ServerContext& server, const RawRequest& request,
                                const std::optional<engine::sessions::McpPrincipal>& principal) {
  auto body = core::read_json<HostProjectsListBody>(request.body);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  auto checked = check_caller_matches_capability(principal, body->caller);
  if (!checked) return auth_error_response(checked.error());
  const std::string own_id = relay_host_id(server);
  auto target = engine::delegation::validate_target_host_id(body->host_id, own_id);
  if (!target) return respond_remote_host_error(target.error());

  nlohmann::json projects = nlohmann::json::array();
  if (*target == engine::delegation::TargetHost::This) {
    auto loaded = engine::projects::read_project_folder(server.app->projects_dir);
    if (!loaded) return respond_error(500, "internal", "The project list is unavailable.");
    if (loaded->size() > kMaxLocalProjects) loaded->resize(kMaxLocalProjects);
    std::vector<std::filesystem::path> paths;
    for (const auto& project : *loaded) paths.emplace_back(project.repo_path);
    auto keys = engine::projects::enrich_project_keys(paths);
    for (std::size_t i = 0; i < loaded->size() && i < keys.size(); ++i) {
      const auto& project = (*loaded)[i];
      projects.push_back(project_row(project.id.to_string(), project.name,
                                     core::to_utf8_lossy(project.repo_path), keys[i].project_key,
                                     keys[i].display_name));
    }
    return data_response(nlohmann::json{{"host_id", own_id}, {"projects", std::move(projects)}});
  }
  const auto& delegation = server.host.delegation;
  if (!delegation) return respond_remote_host_error(engine::delegation::DelegationError::not_connected());
  auto remote = delegation->list_remote_host_projects(*body->host_id, *checked);
  if (!remote) return respond_remote_host_error(remote.error());
  for (const auto& project : *remote) {
    projects.push_back(
        project_row(project.id, project.name, project.repo_path, project.project_key, project.display_name));
  }
  return data_response(nlohmann::json{{"host_id", *body->host_id}, {"projects", std::move(projects)}});
}

}  // namespace tavrin::engine::mcp_http_server
