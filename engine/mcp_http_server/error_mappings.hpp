#pragma once

// The error mappings that more than one route family shares: the errors of
// the session-control operations and of requests to other hosts.

#include "engine/mcp_http_server/reply.hpp"

namespace tavrin::engine::sessions {
struct SessionControlError;
}  // namespace tavrin::engine::sessions
namespace tavrin::engine::delegation {
struct DelegationError;
}  // namespace tavrin::engine::delegation

namespace tavrin::engine::mcp_http_server {

/// The error's status, code and display text, without details.
Reply session_control_error_response(const engine::sessions::SessionControlError& error);

/// The status of a remote host's own code (400, 403, 404, 409, else 502).
std::uint16_t remote_code_status(std::string_view code);

/// The reply of a failed request to another host: status and code by the
/// error, details with `remote` true (and the operation ids of a wrapped
/// error, the host version of an unsupporting host), message its display text.
Reply respond_remote_host_error(const engine::delegation::DelegationError& error);

}  // namespace tavrin::engine::mcp_http_server
