// POST /internal/mcp/exchange-bootstrap and POST /internal/mcp/ready: a
// starting `tavrin-mcp` trades its single-use bootstrap for its capability
// token, then reports that it serves. The ready ping must carry the
// capability of the session it names: otherwise any local process could
// release a session's first turn, and every made-up id would be remembered.

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_http_server";

struct ExchangeBody {
  std::string bootstrap;
  std::optional<std::string> restart_secret;

  static constexpr std::string_view record_name = "ExchangeBody";
  static void fields(auto& f, auto& self) {
    f.field("bootstrap", self.bootstrap);
    f.field("restart_secret", self.restart_secret);
  }
};

struct ReadyBody {
  std::string session_id;

  static constexpr std::string_view record_name = "ReadyBody";
  static void fields(auto& f, auto& self) { f.field("session_id", self.session_id); }
};

}  // namespace

Reply handle_exchange_bootstrap(ServerContext& server, const RawRequest& request) {
  auto body = core::read_json<ExchangeBody>(request.body);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  auto token = server.session_control->exchange_bootstrap(body->bootstrap, body->restart_secret);
  if (!token) return session_control_error_response(token.error());
  return data_response(nlohmann::json{{"token", *token}});
}

Reply handle_mcp_ready(ServerContext& server, const RawRequest& request) {
  auto token = engine::sessions::launch::read_bearer_token(request.head);
  auto capability = token ? server.capabilities->authenticate(*token) : std::nullopt;
  if (!capability) return auth_error_response(McpAuthError::unauthorized());
  auto body = core::read_json<ReadyBody>(request.body);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  auto id = core::Uuid::parse(body->session_id);
  if (!id) {
    log::warn(kLogTarget, "[mcp-http] ignoring ready ping with unparseable session id {}",
              core::for_log(body->session_id));
    return respond_error(400, "invalid_session_id", "session_id is not a valid UUID; nothing was recorded");
  }
  if (capability->work_item_id != *id) {
    return respond_error(403, "forbidden",
                         "caller identity does not match the MCP capability token; nothing was recorded");
  }
  server.session_control->mark_mcp_ready(id->to_string());
  return data_response(nlohmann::json{{"ok", true}});
}

}  // namespace tavrin::engine::mcp_http_server
