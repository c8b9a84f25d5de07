// POST /internal/mcp/exchange-bootstrap and POST /internal/mcp/ready: a
// starting `tavrin-mcp` trades its single-use bootstrap for its capability
// token, then reports that it serves.

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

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
  auto body = core::read_json<ReadyBody>(request.body);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  server.session_control->mark_mcp_ready(body->session_id);
  return data_response(nlohmann::json{{"ok", true}});
}

}  // namespace tavrin::engine::mcp_http_server
