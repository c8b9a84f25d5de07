#pragma once

// The launch decisions that depend on the installed Codex version, each
// taken from a probe of the program at the point where it is needed. Every
// probe failure is fail-safe: the feature is not used and the launch goes on.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/semver.hpp"
#include "engine/sessions/launch/codex_launch_compat.hpp"

namespace tavrin::engine::sessions::launch {

/// Runs the Codex program with `--version` and reads the version it prints.
Result<core::Semver, std::string> detect_codex_version(const std::string& cli_path);

/// Whether Codex takes HTTP MCP servers (0.47.0); a failed probe is false.
bool probe_http_mcp_support(std::string_view session_id, const std::string& cli_path);

/// The approval policy of the system's tools for this launch. The version is
/// taken from a process-wide cache keyed by the program's size and
/// modification time, so an unchanged program is not run again.
std::optional<CodexToolApprovalPolicy> probe_tool_approval_policy(std::string_view session_id,
                                                                  const std::string& cli_path,
                                                                  bool has_mcp_config,
                                                                  bool assistant_session);

}  // namespace tavrin::engine::sessions::launch
