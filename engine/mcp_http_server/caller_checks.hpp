#pragma once

// The loopback server's checks of who is calling: the `caller` member of a
// body is believed only when it equals the capability of the bearer token.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/mcp_http_server/reply.hpp"
#include "engine/sessions/caller_identity.hpp"

namespace tavrin::engine::mcp_http_server {

/// Decides whether the claimed caller may act: the operator always (nullopt);
/// a capability when the claim names its work item and assistant exactly;
/// otherwise CallerRequired or Forbidden with the fixed texts.
Result<sessions::CheckedCaller, McpAuthError> check_caller_matches_capability(
    const std::optional<sessions::McpPrincipal>& principal,
    const std::optional<sessions::CallerIdentity>& claimed);

/// The optional `caller` member of a body object (absent or null: none); a
/// malformed member is InvalidRequest with the reader's text.
Result<std::optional<sessions::CallerIdentity>, McpAuthError> read_caller_member(const nlohmann::json& body);

/// `read_caller_member`, then `check_caller_matches_capability`.
Result<sessions::CheckedCaller, McpAuthError> read_caller_identity(
    const nlohmann::json& body, const std::optional<sessions::McpPrincipal>& principal);

}  // namespace tavrin::engine::mcp_http_server
