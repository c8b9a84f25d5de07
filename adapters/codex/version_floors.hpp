#pragma once

// The Codex releases that brought the features a launch uses. A pre-release
// of a floor counts as older than the floor.

#include <optional>
#include <string>

#include "core/semver.hpp"

namespace tavrin::adapters::codex {

/// At least 0.47.0: HTTP MCP servers.
bool codex_supports_http_mcp(const core::Semver& version);
/// At least 0.117.0: the session-title tool approved for a first message.
bool codex_supports_session_title_approval(const core::Semver& version);
/// At least 0.122.0: per-tool approval modes for MCP servers.
bool codex_supports_tool_approval_overrides(const core::Semver& version);
/// At least 0.143.0: the "ultra" reasoning effort.
bool codex_supports_ultra_effort(const core::Semver& version);

/// "Codex {version}", or "The installed Codex CLI" when the version is not known.
std::string codex_version_label(const std::optional<core::Semver>& version);

}  // namespace tavrin::adapters::codex
