#pragma once

// Steps that several route families share: establishing the calling session
// from its `caller` member and bearer token, finding a local project's
// repository, this host's relay id, and best-effort notices to the relay.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/mcp_http_server/caller_checks.hpp"
#include "engine/mcp_http_server/reply.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerContext;

/// The caller once `caller` is present (else 403 `caller_required`) and the
/// bearer token is that session's live capability (else the session-control
/// error reply, 403 `forbidden`).
Result<engine::sessions::CallerIdentity, Reply> require_verified_caller(
    const ServerContext& server, const std::optional<engine::sessions::CallerIdentity>& caller,
    const std::optional<std::string>& token);

/// The repository path of the local project named by `project_id` (any UUID
/// text form): 400 `invalid_request` "invalid project_id: {}" when it is no
/// UUID, 404 `not_found` "project not found on host: {}" when it cannot be loaded.
Result<std::filesystem::path, Reply> resolve_project_repo_path(const ServerContext& server,
                                                               std::string_view project_id);

/// This host's relay host id, read under the relay connection's lock.
std::string relay_host_id(const ServerContext& server);

/// Sends one frame to the relay; a serialisation or send failure is logged
/// as "Failed to serialize {} for relay: {}" or "Failed to send {} to relay: {}".
void send_relay_notice(const ServerContext& server, std::string_view type_name,
                       const nlohmann::ordered_json& frame);

/// True when `path` is `root` or lies below it, compared by whole components.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tavrin::engine::mcp_http_server
