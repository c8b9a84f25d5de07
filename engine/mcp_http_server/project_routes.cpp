// POST /projects/create, /projects/update and /projects/delete: a regular
// agent session (never an assistant) changes the projects of this host. The
// caller names itself and proves it with its own capability token; the work
// is done by the project registry's operations.

#include <array>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/project_routes.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/projects/project.hpp"
#include "engine/projects/project_operations.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_http_server";

struct ProjectCreateBody {
  std::string name;
  std::string repo_path;
  std::optional<engine::sessions::CallerIdentity> caller;

  static constexpr std::string_view record_name = "ProjectCreateBody";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("repo_path", self.repo_path);
    f.defaulted("caller", self.caller);
  }
};

struct ProjectUpdateBody {
  std::optional<engine::sessions::CallerIdentity> caller;
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> repo_path;
  std::optional<std::string> org_tag_id;
  std::optional<std::string> spec_root_path;

  static constexpr std::string_view record_name = "ProjectUpdateBody";
  static void fields(auto& f, auto& self) {
    f.field("caller", self.caller);
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("repo_path", self.repo_path);
    f.field("org_tag_id", self.org_tag_id);
    f.field("spec_root_path", self.spec_root_path);
  }
};

struct ProjectDeleteBody {
  std::string id;
  std::optional<engine::sessions::CallerIdentity> caller;

  static constexpr std::string_view record_name = "ProjectDeleteBody";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.defaulted("caller", self.caller);
  }
};

// The update body must be an object: its project fields sit beside `caller`.
Result<ProjectUpdateBody, core::ReadError> read_update_body(std::string_view text) {
  auto node = core::parse_json(text);
  if (!node) return unexpected(std::move(node.error()));
  if (!node->is_object()) return unexpected(core::invalid_type(*node, "struct ProjectUpdateBody"));
  return core::read_node<ProjectUpdateBody>(*node);
}

// Steps 5 to 7: the caller, its capability, the regular-session rule.
std::optional<Reply> check_caller(const ServerContext& server,
                                  const std::optional<engine::sessions::CallerIdentity>& caller,
                                  const std::optional<std::string>& token, std::string_view tool_name) {
  auto verified = require_verified_caller(server, caller, token);
  if (!verified) return std::move(verified.error());
  if (auto regular = server.session_control->require_regular_session_caller(caller, tool_name); !regular) {
    return session_control_error_response(regular.error());
  }
  return std::nullopt;
}

Reply operation_reply(const Result<core::JsonValue, std::string>& result) {
  if (!result) {
    auto [status, code] = project_error_status(result.error());
    return respond_error(status, code, result.error());
  }
  return data_response(result->get());
}

Reply projects_missing() {
  return not_available_response("project registry changes");
}

}  // namespace

std::pair<std::uint16_t, std::string_view> project_error_status(std::string_view text) {
  static constexpr std::array<std::tuple<std::string_view, std::uint16_t, std::string_view>, 7> kTable = {{
      {"Project not found on host", 404, "not_found"},
      {"Invalid project id", 400, "invalid_request"},
      {"Path not found on host", 400, "invalid_request"},
      {"Project name cannot be empty", 400, "invalid_request"},
      {"A project already exists", 409, "conflict"},
      {"A different project already exists", 409, "conflict"},
      {"Cannot delete project:", 409, "conflict"},
  }};
  for (const auto& [prefix, status, code] : kTable) {
    if (text.starts_with(prefix)) return {status, code};
  }
  return {500, "internal"};
}

std::optional<Reply> require_existing_project(const ServerContext& server, std::string_view id) {
  auto uuid = core::Uuid::parse(id);
  if (!uuid) return respond_error(400, "invalid_request", fmt::format("Invalid project id: {}", id));
  if (!engine::projects::load_project_by_id(server.app->projects_dir, *uuid)) {
    return respond_error(404, "not_found", fmt::format("Project not found on host: {}", id));
  }
  return std::nullopt;
}

Reply handle_project_routes(ServerContext& server, const RawRequest& request) {
  const std::string_view head = request.head;
  const auto token = engine::sessions::launch::read_bearer_token(head);
  const auto& projects = server.host.projects;

  if (head.starts_with("POST /projects/create")) {
    auto body = core::read_json<ProjectCreateBody>(request.body);
    if (!body) return respond_error(400, "invalid_request", body.error().display());
    log::debug(kLogTarget, "[mcp-http] projects/create name={}", core::for_log(body->name));
    if (auto refused = check_caller(server, body->caller, token, "tv_create_project"))
      return std::move(*refused);
    if (!projects) return projects_missing();
    return operation_reply(
        projects->create_project({body->name, body->repo_path, std::nullopt, std::nullopt}));
  }
  if (head.starts_with("POST /projects/update")) {
    auto body = read_update_body(request.body);
    if (!body) return respond_error(400, "invalid_request", body.error().display());
    log::debug(kLogTarget, "[mcp-http] projects/update id={}", core::for_log(body->id));
    if (auto refused = check_caller(server, body->caller, token, "tv_update_project"))
      return std::move(*refused);
    if (!projects) return projects_missing();
    return operation_reply(projects->update_project(
        {body->id, body->name, body->repo_path, body->org_tag_id, body->spec_root_path}));
  }
  if (head.starts_with("POST /projects/delete")) {
    auto body = core::read_json<ProjectDeleteBody>(request.body);
    if (!body) return respond_error(400, "invalid_request", body.error().display());
    log::debug(kLogTarget, "[mcp-http] projects/delete id={}", core::for_log(body->id));
    if (auto refused = check_caller(server, body->caller, token, "tv_delete_project"))
      return std::move(*refused);
    if (auto missing = require_existing_project(server, body->id)) return std::move(*missing);
    if (!projects) return projects_missing();
    return operation_reply(projects->delete_project(body->id));
  }
  return respond_error(404, "not_found", "unknown projects sub-route");
}

}  // namespace tavrin::engine::mcp_http_server
