#include "engine/mcp_http_server/family_common.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/projects/project.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

Result<engine::sessions::CallerIdentity, Reply> require_verified_caller(
    const ServerContext& server, const std::optional<engine::sessions::CallerIdentity>& caller,
    const std::optional<std::string>& token) {
  if (!caller) return unexpected(respond_caller_required());
  if (auto verified = server.session_control->verify_caller_capability(token, *caller); !verified) {
    return unexpected(session_control_error_response(verified.error()));
  }
  return *caller;
}

Result<std::filesystem::path, Reply> resolve_project_repo_path(const ServerContext& server,
                                                               std::string_view project_id) {
  auto id = core::Uuid::parse(project_id);
  if (!id)
    return unexpected(
        respond_error(400, "invalid_request", fmt::format("invalid project_id: {}", project_id)));
  auto project = engine::projects::load_project_by_id(server.app->projects_dir, *id);
  if (!project) {
    return unexpected(
        respond_error(404, "not_found", fmt::format("project not found on host: {}", project_id)));
  }
  return std::filesystem::path(project->repo_path);
}

std::string relay_host_id(const ServerContext& server) {
  const auto& relay = server.app->relay_connection;
  if (!relay) return {};
  auto guard = relay->lock->read();
  return relay->connection.host_id();
}

void send_relay_notice(const ServerContext& server, std::string_view type_name,
                       const nlohmann::ordered_json& frame) {
  constexpr std::string_view kTarget = "tavrin_engine::mcp_http_server";
  std::string text;
  try {
    text = frame.dump();
  } catch (const std::exception& e) {
    log::warn(kTarget, "Failed to serialize {} for relay: {}", type_name, e.what());
    return;
  }
  const auto& relay = server.app->relay_connection;
  if (!relay) {
    log::warn(kTarget, "Failed to send {} to relay: {}", type_name,
              "No raw sender available (not connected)");
    return;
  }
  auto guard = relay->lock->read();
  if (auto sent = relay->connection.send_raw(std::move(text)); !sent) {
    log::warn(kTarget, "Failed to send {} to relay: {}", type_name, sent.error());
  }
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace tavrin::engine::mcp_http_server
