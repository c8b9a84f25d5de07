#pragma once

// Finding and checking the `claude` program: the search the launch uses when
// no path is configured, and the detection that reports the program's version
// against the harness's minimum.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter_error.hpp"
#include "adapters/detection_outcome.hpp"
#include "core/result.hpp"
#include "core/semver.hpp"

namespace tavrin::adapters::claude {

/// "Claude Code CLI not found. Install it with: npm install -g @anthropic-ai/claude-code".
extern const std::string_view kClaudeNotFound;

/// Where `find_claude_cli` looks; the defaults read the process's own environment.
struct ClaudeCliSearch {
  /// The `PATH` value; none: not set (no search of it at all).
  std::optional<std::string> path;
  /// The home folder (`HOME`); none: its fallback is skipped.
  std::optional<std::filesystem::path> home;
  /// Tried after `~/.local/bin/claude`, in order.
  std::vector<std::filesystem::path> system_fallbacks = {"/opt/homebrew/bin/claude", "/usr/local/bin/claude"};

  /// The search as this process's environment gives it.
  static ClaudeCliSearch from_environment();
};

/// The first executable `claude` on the search path, else the first fallback
/// that is a regular file (links followed; the execute bit is not tested),
/// else CliNotFound `kClaudeNotFound`.
Result<std::filesystem::path, AdapterError> find_claude_cli(
    const ClaudeCliSearch& search = ClaudeCliSearch::from_environment());

/// Detects Claude Code: the configured path (which must be a regular file:
/// CliNotFound "Custom CLI path does not exist or is not a file: {}") or the
/// search; then `--version` ("Failed to run --version: {}", "claude --version
/// failed: {stderr}") and its version held against `minimum`.
DetectionOutcome detect_claude_cli(const std::optional<std::string>& cli_path_override,
                                   const core::Semver& minimum,
                                   const ClaudeCliSearch& search = ClaudeCliSearch::from_environment());

/// Runs `program --version` and reads its version; the detection's errors
/// with `name` in the failure text ("{name} --version failed: {stderr}").
Result<core::Semver, AdapterError> read_cli_version(const std::filesystem::path& program,
                                                    std::string_view name);

}  // namespace tavrin::adapters::claude
