#pragma once

// The top-level dispatcher: runs the body of the parsed command.

#include <optional>

#include "cli/command_context.hpp"
#include "cli/command_tree.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"
#include "core/result.hpp"

namespace tavrin::cli {

/// What a command body left for the entry to do.
struct DispatchOutcome {
  /// The output to print; none when the command wrote its own output.
  std::optional<commands::CommandOutput> output;
  /// The exit status after a command that wrote its own output.
  int exit_status = 0;
};

/// Runs `command` with the context; one command error on failure.
Result<DispatchOutcome, commands::CliError> dispatch_command(const ParsedCommand& command,
                                                             CommandContext& context);

}  // namespace tavrin::cli
