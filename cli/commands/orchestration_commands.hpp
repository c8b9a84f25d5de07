#pragma once

// `run` (its orchestration subcommands), `task`, `gate` and `board task`: each
// checks its arguments, builds its body, posts it to its route with a 30 s
// limit and prints the reply's `data`.

#include "cli/command_context.hpp"
#include "cli/command_tree.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// Runs a parsed `run` subcommand, `task`, `gate` or `board task` command.
Result<CommandOutput, CliError> run_orchestration_command(const ParsedCommand& parsed,
                                                          CommandContext& context);

}  // namespace tavrin::cli::commands
