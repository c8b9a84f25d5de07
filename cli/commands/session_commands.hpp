#pragma once

// The `session` command group: list, start, send, steer, interrupt, stop,
// status and events against the local engine, most of them also for a session
// of another host (`--on HOST_ID`, routed by the local engine), with
// `--wait` and `--timeout`.

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "cli/command_tree.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// Runs the parsed `session` subcommand.
Result<CommandOutput, CliError> run_session_command(const ParsedCommand& parsed, CommandContext& context);

/// `session start`: creates a session (on another host with `--on`).
Result<CommandOutput, CliError> run_session_start(const SessionStartArgs& args, CommandContext& context);
/// `session send`: sends a message to a session.
Result<CommandOutput, CliError> run_session_send(const SessionSendArgs& args, CommandContext& context);
/// `session steer`: steers a running turn.
Result<CommandOutput, CliError> run_session_steer(const SessionSteerArgs& args, CommandContext& context);
/// `session interrupt`: interrupts a running turn.
Result<CommandOutput, CliError> run_session_interrupt(const SessionInterruptArgs& args,
                                                      CommandContext& context);
/// `session status`: reads a session's status, or waits for it to settle.
Result<CommandOutput, CliError> run_session_status(const SessionStatusArgs& args, CommandContext& context);
/// `session events`: one page of a local session's events.
Result<CommandOutput, CliError> run_session_events(const SessionEventsArgs& args, CommandContext& context);

/// A blank-checked optional text: none stays none.
Result<std::optional<std::string>, CliError> optional_text_arg(const std::optional<std::string>& value,
                                                               std::string_view label);
/// `optional_text_arg` with the label "task ID".
Result<std::optional<std::string>, CliError> require_task_id(const std::optional<std::string>& value);
/// `optional_text_arg` with the label "project ID".
Result<std::optional<std::string>, CliError> require_project_id(const std::optional<std::string>& value);
/// `require_non_blank` with the label "session ID".
Result<std::string, CliError> require_session_id(std::string_view value);

}  // namespace tavrin::cli::commands
