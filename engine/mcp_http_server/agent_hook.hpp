#pragma once

// The header checks of the agent-hook route.

#include <optional>
#include <string>
#include <string_view>

#include "engine/terminal/terminal_ops.hpp"

namespace tavrin::engine::mcp_http_server {

/// The message of the hook route's 401.
inline constexpr std::string_view kAgentHookUnauthorizedMessage =
    "missing or invalid agent hook credential; the hook shim presents the token through the "
    "restricted agent-hooks curl config";

/// True when the head's bearer token is the agent-hook credential.
bool has_agent_hook_credential(std::string_view head, std::string_view credential);

/// True when the `content-type` value, cut at ";" and trimmed, is
/// application/json in any ASCII case.
bool has_json_content_type(std::string_view head);
/// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
std::optional<std::string> read_hook_terminal_id(std::optional<std::string_view> value);
/// "host", or "project:" followed by a UUID in any of its text forms.
std::optional<terminal::TerminalScope> read_hook_scope(std::optional<std::string_view> value);
/// 1 to 64 bytes of lower-case ASCII letters, digits and "-".
std::optional<std::string> read_hook_agent(std::optional<std::string_view> value);

}  // namespace tavrin::engine::mcp_http_server
