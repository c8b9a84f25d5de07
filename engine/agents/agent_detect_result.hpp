#pragma once

// The one answer of every check of an agent's command-line program:
// detection, the connection test, the detection commands and the relayed
// agent operations.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::agents {

struct AgentDetectResult {
  /// Readable outcome.
  std::string message;
  /// What the `--version` probe printed (trimmed), when one ran and succeeded.
  std::optional<std::string> cli_version;
  /// The program's path, when one was found.
  std::optional<std::string> cli_path;
  /// The harness's program name as shown to users.
  std::optional<std::string> cli_binary;
  /// The agent can be used.
  bool success = false;
  /// A program was found.
  bool cli_found = false;
  /// A dangling custom program path was removed from agents.yaml by this detection.
  bool stale_override_cleared = false;

  friend bool operator==(const AgentDetectResult&, const AgentDetectResult&) = default;
};

/// The command form: `success`, `message`, `cli_found`, `cli_version`,
/// `cli_path`, `cli_binary`, `stale_override_cleared`, in this order; absent
/// texts as null. Cannot fail.
nlohmann::ordered_json detect_result_json(const AgentDetectResult& result);
/// The same keys as a generic value (sorted keys), for relayed replies.
nlohmann::json detect_result_value(const AgentDetectResult& result);

}  // namespace tavrin::engine::agents
