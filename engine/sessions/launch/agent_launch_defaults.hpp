#pragma once

// The values a new session of an agent starts from, read leniently from the
// agent's entry in `agents.yaml`: a file the strict reader refuses still gives
// its defaults, and no failure is ever reported.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/registry.hpp"

namespace tavrin::engine::sessions::launch {

struct AgentLaunchDefaults {
  std::optional<std::string> default_reasoning_effort;
  std::optional<std::string> default_permission_mode;
  std::optional<std::string> default_collaboration_mode;
  /// None when empty.
  std::optional<std::string> model;
  /// None when empty.
  std::optional<std::string> default_account_id;

  friend bool operator==(const AgentLaunchDefaults&, const AgentLaunchDefaults&) = default;
};

/// The defaults of the first entry of `agents_file` whose `id` is the agent
/// id; each key counts only when it holds a string. All none when the file
/// cannot be read or parsed, or has no such entry (no defaults are merged in).
AgentLaunchDefaults read_agent_launch_defaults(const std::filesystem::path& agents_file,
                                               std::string_view agent_id);

/// The `cli_path` of the `codex` entry of `agents_file` (strictly read, with
/// the defaults of `registry`); none without a path, an entry, an override
/// or a readable file.
std::optional<std::string> read_codex_cli_path_override(
    const adapters::HarnessRegistry& registry, const std::optional<std::filesystem::path>& agents_file);

}  // namespace tavrin::engine::sessions::launch
