#pragma once

// Printing a command's outcome: plain text, or under `--json` the output
// envelope `{id, ok, result | error, _meta}` on one line of standard output.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"

namespace tavrin::cli {

/// The compact envelope of a success: `ok` true and the result value.
std::string success_envelope(const CommandContext& context, const nlohmann::json& result);

/// The compact envelope of a failure: `ok` false and `error` with `code`,
/// `message` and, when present, `details`.
std::string failure_envelope(const CommandContext& context, const commands::CliError& error);

/// Writes a command's output: its text (with a newline added when missing),
/// or in JSON mode the success envelope. Returns exit status 0.
int print_command_output(const CommandContext& context, const commands::CommandOutput& output);

/// Writes a command error: "Error: {code}: {message}" on standard error (the
/// message alone for code "command_failed"), or in JSON mode the failure
/// envelope on standard output. Returns the exit status, the error's class.
int print_command_error(bool json, const CommandContext& context, const commands::CliError& error);

}  // namespace tavrin::cli
