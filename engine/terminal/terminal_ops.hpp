#pragma once

// What the engine needs of the host program's terminals: the operations the
// desktop and the headless daemon publish on the engine (create, write,
// close, list, rename, replay), and the store of the agent status that hook
// events from agents run in terminals update. The terminals themselves
// (pseudo-terminals, output buffers, sequence numbers) belong to the host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::terminal {

/// The host's own terminals.
struct HostRootScope {
  friend bool operator==(const HostRootScope&, const HostRootScope&) = default;
};
/// The terminals of one project.
struct ProjectScope {
  core::Uuid project_id;
  friend bool operator==(const ProjectScope&, const ProjectScope&) = default;
};
/// Terminal ids are unique only within their scope.
using TerminalScope = std::variant<HostRootScope, ProjectScope>;

/// A new terminal as the host started it.
struct CreatedTerminal {
  std::string shell;
  std::uint32_t pid = 0;
  std::string cwd;
};

/// The retained output of a terminal as handed out for a replay.
struct ReplaySnapshot {
  std::string bytes;
  /// Sequence number at the end of the bytes.
  std::uint64_t seq = 0;
};

/// Arguments of `TerminalOps::create`.
struct CreateTerminal {
  std::string terminal_id;
  TerminalScope scope;
  std::uint16_t cols = 120;
  std::uint16_t rows = 30;
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  std::optional<std::string> preset;
  std::optional<std::string> command;
  std::vector<std::string> harness_account_ids;
};

/// The host's terminal operations. Failures are texts; an unknown terminal
/// is "Terminal not found: {id}".
class TerminalOps {
 public:
  virtual ~TerminalOps() = default;

  virtual Result<CreatedTerminal, std::string> create(const CreateTerminal& request) = 0;
  /// Writes the bytes unchanged to the terminal's input.
  virtual Result<void, std::string> write(const TerminalScope& scope, std::string_view terminal_id,
                                          std::string_view bytes) = 0;
  /// Ends the terminal; its exit code when known.
  virtual Result<std::optional<std::uint32_t>, std::string> close(const TerminalScope& scope,
                                                                  std::string_view terminal_id) = 0;
  /// One JSON object per terminal of the scope; cannot fail.
  virtual core::JsonValue list(const TerminalScope& scope) = 0;
  virtual Result<void, std::string> rename(const TerminalScope& scope, std::string_view terminal_id,
                                           std::string_view title) = 0;
  /// The retained output without waiting for more.
  virtual Result<ReplaySnapshot, std::string> replay_snapshot(const TerminalScope& scope,
                                                              std::string_view terminal_id) = 0;
};

/// The agent status of terminals, updated from agent hook events.
class TerminalAgentStatusStore {
 public:
  virtual ~TerminalAgentStatusStore() = default;

  /// Applies one hook event; false when no terminal with that id exists in
  /// the scope. `host_id` is empty for a project scope.
  virtual bool apply_hook_event(const TerminalScope& scope, std::string_view terminal_id,
                                std::string_view host_id, std::string_view agent_kind,
                                std::string_view event_name, const nlohmann::json& body) = 0;
};

}  // namespace tavrin::engine::terminal
