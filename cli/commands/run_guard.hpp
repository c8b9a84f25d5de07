#pragma once

// `run` starts the daemon without a subcommand and acts on orchestration runs
// with one; the daemon's options make no sense for the latter.

#include "cli/command_args.hpp"
#include "cli/commands/cli_error.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// Accepts any options without a subcommand; with one, only the defaults
/// (port 0, log level "info", environment "production", no HTTP port), else
/// usage "daemon options cannot be used with run orchestration subcommands".
Result<void, CliError> check_run_daemon_options(const RunArgs& args);

}  // namespace tavrin::cli::commands
