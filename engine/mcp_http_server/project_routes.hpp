#pragma once

// The decisions of the project routes that read without a socket.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/mcp_http_server/reply.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerContext;

/// Status and code of a project operation's error text, by its leading words
/// (byte for byte); 500 `internal` for any other text.
std::pair<std::uint16_t, std::string_view> project_error_status(std::string_view text);

/// The delete pre-check: 400 "Invalid project id: {}" for a text that is no
/// UUID, 404 "Project not found on host: {}" without a readable project file.
std::optional<Reply> require_existing_project(const ServerContext& server, std::string_view id);

}  // namespace tavrin::engine::mcp_http_server
