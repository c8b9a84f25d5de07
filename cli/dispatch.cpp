#include "cli/dispatch.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "cli/commands/run_guard.hpp"
#include "cli/daemon/daemon.hpp"

namespace tavrin::cli {

using commands::CliError;

namespace {

Result<DispatchOutcome, CliError> run_daemon_command(const ParsedCommand& parsed, CommandContext& context) {
  auto ran = daemon::run_daemon(parsed.run, context);
  if (!ran) return unexpected(CliError::failure("command_failed", ran.error()));
  return DispatchOutcome{std::nullopt, 0};
}

}  // namespace

Result<DispatchOutcome, CliError> dispatch_command(const ParsedCommand& parsed, CommandContext& context) {
  // Every `run`, daemon or orchestration, passes the daemon-option guard first.
  if (parsed.command == Command::Run || parsed.run.has_subcommand) {
    TAVRIN_TRY(commands::check_run_daemon_options(parsed.run));
  }
  switch (parsed.command) {
    case Command::Run:
      return run_daemon_command(parsed, context);
    default:
      break;
  }
  return unexpected(CliError::failure("command_failed", fmt::format("`{}` is not available in this build yet",
                                                                    command_name(parsed.command))));
}

}  // namespace tavrin::cli
