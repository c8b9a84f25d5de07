#pragma once

// The environment a terminal's shell gets for the managed harness accounts
// chosen for it: each account's configuration folder under its program's
// variable (CLAUDE_CONFIG_DIR, CODEX_HOME), at most one account per program.

#include <string>
#include <vector>

#include "core/result.hpp"
#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::terminal {

/// The environment for `account_ids` (empty for none: the system login).
/// Errors, each ending "... Pick an account for this terminal, or use the
/// system login." or "... A terminal can use at most one account per provider.":
/// an invalid id, more ids than providers, an account missing from the
/// registry, one of a program without managed accounts, one without a usable
/// configuration folder, two accounts of one program.
Result<TerminalEnv, std::string> resolve_terminal_account_env(AppContext& ctx,
                                                              const std::vector<std::string>& account_ids);

}  // namespace tavrin::engine::terminal
