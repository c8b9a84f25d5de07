#pragma once

// The command a restored terminal types to bring back the agent session it
// ran before the restart, as the agent's harness profile names it: Claude
// Code with `claude --resume`, Codex with `codex resume`.

#include <optional>
#include <string>

#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine::terminal {

/// The resume command for the checkpoint's agent session; none without a
/// resume record, for other agents and for a session id that is not a plain
/// token (letters, digits, "-", "_", "."). The environment of the terminal's
/// hooks comes with the terminals' hook set-up.
std::optional<std::string> agent_resume_command(const std::optional<TerminalResumeRecord>& resume,
                                                const TerminalEnv& env, bool hooks_enabled);

}  // namespace tavrin::engine::terminal
