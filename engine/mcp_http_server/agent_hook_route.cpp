// POST /terminal-hooks/agent-event: the hook shims of agents run in the
// system's terminals post each hook event here, with the agent-hook
// credential. A valid post always gets 204, also for a terminal that no
// longer exists.

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/mcp_http_server/agent_hook.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/terminal/terminal_ops.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool has_json_content_type(std::string_view head) {
  auto value = header_value(head, "content-type");
  if (!value) return false;
  auto media = core::trim(value->substr(0, value->find(';')));
  constexpr std::string_view kJson = "application/json";
  if (media.size() != kJson.size()) return false;
  for (std::size_t i = 0; i < media.size(); ++i) {
    if (core::ascii_lower(media[i]) != kJson[i]) return false;
  }
  return true;
}

std::optional<std::string> read_hook_terminal_id(std::optional<std::string_view> value) {
  if (!value || value->empty() || value->size() > 128) return std::nullopt;
  for (char c : *value) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return std::nullopt;
  }
  return std::string(*value);
}

std::optional<terminal::TerminalScope> read_hook_scope(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  if (*value == "host") return terminal::TerminalScope{terminal::HostRootScope{}};
  if (!value->starts_with("project:")) return std::nullopt;
  auto id = core::Uuid::parse(value->substr(8));
  if (!id) return std::nullopt;
  return terminal::TerminalScope{terminal::ProjectScope{*id}};
}

std::optional<std::string> read_hook_agent(std::optional<std::string_view> value) {
  if (!value || value->empty() || value->size() > 64) return std::nullopt;
  for (char c : *value) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return std::string(*value);
}

bool has_agent_hook_credential(std::string_view head, std::string_view credential) {
  auto token = engine::sessions::launch::read_bearer_token(head);
  return token && !token->empty() && engine::sessions::launch::constant_time_equals(*token, credential);
}

Reply handle_agent_hook(ServerContext& server, const RawRequest& request) {
  const std::string_view head = request.head;
  auto line = parse_request_line(head);
  if (!line || !is_agent_hook_request(line->method, line->path)) {
    return respond_error(404, "not_found", "unknown terminal-hooks sub-route");
  }
  if (!has_agent_hook_credential(head, server.agent_hook_credential())) {
    return respond_error(401, "unauthorized", kAgentHookUnauthorizedMessage);
  }
  if (!has_json_content_type(head)) {
    return respond_error(400, "invalid_request", "Content-Type must be application/json");
  }
  auto terminal_id = read_hook_terminal_id(header_value(head, "x-tavrin-terminal"));
  if (!terminal_id) return respond_error(400, "invalid_request", "X-Tavrin-Terminal header is required");
  auto scope = read_hook_scope(header_value(head, "x-tavrin-scope"));
  if (!scope) return respond_error(400, "invalid_request", "X-Tavrin-Scope must be project:<uuid> or host");
  auto agent = read_hook_agent(header_value(head, "x-tavrin-agent"));
  if (!agent) return respond_error(400, "invalid_request", "X-Tavrin-Agent header is required");
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return respond_error(400, "invalid_request", "hook body must be a JSON object");
  }
  auto event = body.find("hook_event_name");
  if (event == body.end() || !event->is_string()) {
    return respond_error(400, "invalid_request", "hook body must carry hook_event_name");
  }
  const std::string host_id =
      std::holds_alternative<terminal::HostRootScope>(*scope) ? server.host_id() : std::string();
  const auto& store = server.host.terminal_status;
  const bool applied = store && store->apply_hook_event(*scope, *terminal_id, host_id, *agent,
                                                        event->get_ref<const std::string&>(), body);
  if (!applied) {
    log::debug("tavrin_engine::mcp_http_server", "[mcp-http] agent hook for unknown terminal {}",
               core::for_log(*terminal_id));
  }
  return no_content_reply();
}

}  // namespace tavrin::engine::mcp_http_server
