#include "cli/commands/run_guard.hpp"

namespace tavrin::cli::commands {

Result<void, CliError> check_run_daemon_options(const RunArgs& args) {
  if (!args.has_subcommand) return {};
  // Values are compared, not whether a flag was typed: `--log-level info` passes.
  if (args.port == 0 && args.log_level == "info" && args.environment == "production" && !args.http_port)
    return {};
  return unexpected(CliError::usage("daemon options cannot be used with run orchestration subcommands"));
}

}  // namespace tavrin::cli::commands
