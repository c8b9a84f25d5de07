#include "engine/mcp_http_server/error_mappings.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/delegation/delegation.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

Reply session_control_error_response(const engine::sessions::SessionControlError& error) {
  return respond_error(error.status(), error.code(), error.display());
}

std::uint16_t remote_code_status(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 13> kStatuses = {{
      {"invalid_request", 400},
      {"remote_draft_not_supported", 400},
      {"remote_retry_not_supported", 400},
      {"forbidden", 403},
      {"parent_mismatch", 403},
      {"child_not_found", 404},
      {"project_not_found", 404},
      {"report_conflict", 409},
      {"target_feature_unsupported", 409},
      {"session_busy", 409},
      {"project_ambiguous", 409},
      {"operation_conflict", 409},
      {"unsupported_action", 409},
  }};
  for (const auto& [known, status] : kStatuses) {
    if (known == code) return status;
  }
  return 502;
}

Reply respond_remote_host_error(const engine::delegation::DelegationError& given) {
  using Kind = engine::delegation::DelegationError::Kind;
  nlohmann::json details = nlohmann::json::object();
  const engine::delegation::DelegationError* error = &given;
  if (given.kind == Kind::Wrapped && given.inner) {
    details["client_operation_id"] = given.client_operation_id.to_string();
    details["attempt_id"] = given.attempt_id;
    error = given.inner.get();
  }
  std::uint16_t status = 502;
  std::string code;
  switch (error->kind) {
    case Kind::NotConnected:
      status = 503, code = "not_connected";
      break;
    case Kind::DekNotReady:
      status = 503, code = "dek_not_ready";
      break;
    case Kind::SelfHost:
      status = 400, code = "self_host";
      break;
    case Kind::HostNotFound:
      status = 404, code = "host_not_found";
      break;
    case Kind::AgentOffline:
      status = 503, code = "agent_offline";
      break;
    case Kind::TargetHostUnsupported:
      status = 409, code = "target_host_unsupported";
      if (error->host_version) details["host_version"] = *error->host_version;
      break;
    case Kind::Forbidden:
      status = 403, code = "FORBIDDEN";
      break;
    case Kind::RemoteRefused:
    case Kind::Coded:
      status = remote_code_status(error->code), code = error->code;
      break;
    case Kind::TargetTimeout:
      status = 504, code = "target_timeout";
      break;
    case Kind::Transport:
      status = 502, code = "transport_error";
      break;
    case Kind::Wrapped:
      status = 502, code = "transport_error";
      break;
  }
  details["remote"] = true;
  return error_response(status, code, given.display(), core::JsonValue(std::move(details)));
}

}  // namespace tavrin::engine::mcp_http_server
