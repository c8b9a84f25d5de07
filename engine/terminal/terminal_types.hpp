#pragma once

// The records the terminal manager and the hosts' terminal operations share:
// a terminal's key, its list row and process row, a saved checkpoint, and the
// callbacks that carry a terminal's output and exit away from it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/terminal/terminal_ops.hpp"

namespace tavrin::engine::terminal {

/// A terminal's name: ids are unique only within their scope.
struct TerminalKey {
  TerminalScope scope;
  std::string terminal_id;
  friend bool operator==(const TerminalKey&, const TerminalKey&) = default;
};

/// The scope's text in messages: "host" or the project's id.
std::string scope_text(const TerminalScope& scope);

/// One terminal of a scope as the manager lists it: live, or saved and not restored yet.
struct TerminalListRow {
  std::string terminal_id;
  std::string shell;
  std::string title;
  std::optional<std::string> cwd;
  std::optional<std::string> restore_state;
  std::optional<std::string> stream_id;
  std::uint32_t pid = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

/// A live terminal's process, for attributing listening ports.
struct TerminalProcessRow {
  std::string terminal_id;
  std::string title;  ///< the shell when the terminal has no title
  std::string cwd;
  std::uint32_t pid = 0;
};

/// The agent session a restored terminal resumes.
struct TerminalResumeRecord {
  std::string agent_id;
  std::string session_id;
};

/// A terminal saved as a checkpoint, restorable after a restart.
struct SavedTerminal {
  TerminalKey key;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  std::string title;
  std::optional<std::string> stream_id;
  std::vector<std::string> account_ids;
  std::optional<TerminalResumeRecord> resume;
  std::string replay;
  std::uint64_t seq = 0;
};

/// One chunk of a terminal's output and the sequence number it ends at.
using TerminalOutputCallback = std::function<void(std::uint64_t seq, std::string_view bytes)>;
/// A terminal's process ended (with its exit code when known).
using TerminalExitCallback = std::function<void(std::optional<std::int32_t> exit_code)>;

/// The child environment a terminal gets on top of the host's.
using TerminalEnv = std::map<std::string, std::string>;

/// What the manager needs to open one terminal.
struct TerminalCreateRequest {
  TerminalKey key;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  std::optional<std::string> title;
  /// Typed into the shell once it runs.
  std::optional<std::string> startup_command;
  TerminalEnv env;
  std::vector<std::string> account_ids;
  TerminalOutputCallback on_output;
  TerminalExitCallback on_exit;
  /// For a restore: the checkpoint it comes back from, and the command that resumes its agent.
  std::optional<SavedTerminal> restore_from;
  std::optional<std::string> resume_command;
};

/// A terminal the manager opened.
struct OpenedTerminal {
  std::string shell;
  std::string stream_id;
  std::uint32_t pid = 0;
};

/// Output still held for a sequence range.
struct GapFillChunk {
  std::uint64_t seq = 0;
  std::string bytes;
};

}  // namespace tavrin::engine::terminal
