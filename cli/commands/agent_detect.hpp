#pragma once

// `agent detect`: for every configured agent, whether its program is present,
// its version and path and its login state; then the companion `tavrin-mcp`.
// Works on the engine context in-process; needs no running engine.

#include <optional>
#include <string>
#include <vector>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "cli/commands/agent_engine.hpp"
#include "cli/commands/agent_output.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// One configured agent as reported.
struct DetectedAgentRow {
  std::string id;
  std::string name;
  std::string provider;
  bool enabled = true;
  bool dynamic = false;
  std::string status;  ///< "available" or "not_found"
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::optional<std::string> message;
  std::optional<AuthProbeResult> auth;
};

/// The companion program's row.
struct CompanionRow {
  std::string name = "tavrin-mcp";
  std::string status;  ///< "available" or "not found"
  std::optional<std::string> version;
  std::optional<std::string> path;
};

/// The body of `agent detect`: writes the report to standard output; the
/// error text otherwise (the dispatcher makes it command_failed).
Result<void, std::string> run_agent_detect(const DetectArgs& args, const CommandContext& context);

/// The same on an engine context already open.
Result<void, std::string> run_agent_detect_with(const DetectArgs& args, AgentEngine& engine,
                                                OutputStreams& out);

/// Looks for `tavrin-mcp` on PATH and reads its version from `--version`.
CompanionRow detect_companion();

/// The first `x.y.z` of a program's output, as a canonical semantic version.
std::optional<std::string> companion_version(std::string_view output);

/// The text and JSON forms of the report.
std::string render_detect_text(const std::vector<DetectedAgentRow>& rows, const CompanionRow& companion);
std::string render_detect_json(const std::vector<DetectedAgentRow>& rows, const CompanionRow& companion);

}  // namespace tavrin::cli::commands
