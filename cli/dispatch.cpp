#include "cli/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "cli/commands/agent_detect.hpp"
#include "cli/commands/agent_login.hpp"
#include "cli/commands/inbox.hpp"
#include "cli/commands/orchestration_commands.hpp"
#include "cli/commands/orchestration_guide.hpp"
#include "cli/commands/run_guard.hpp"
#include "cli/commands/session_commands.hpp"
#include "cli/commands/worker_commands.hpp"
#include "cli/daemon/daemon.hpp"
#include "cli/status_report.hpp"

namespace tavrin::cli {

using commands::CliError;

namespace {

// Wraps the output of a command body that hands its output back.
Result<DispatchOutcome, CliError> printed(Result<commands::CommandOutput, CliError> output) {
  if (!output) return unexpected(std::move(output.error()));
  return DispatchOutcome{std::move(*output), 0};
}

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
    case Command::InboxCheck:
      return printed(commands::check_inbox(parsed.inbox_check, context, "inbox.check"));
    case Command::Check:
      return printed(commands::check_inbox(parsed.inbox_check, context, "check"));
    case Command::SessionList:
    case Command::SessionStart:
    case Command::SessionSend:
    case Command::SessionSteer:
    case Command::SessionInterrupt:
    case Command::SessionStop:
    case Command::SessionStatus:
    case Command::SessionEvents:
      return printed(commands::run_session_command(parsed, context));
    case Command::WorkerStart:
    case Command::WorkerShow:
    case Command::WorkerRead:
    case Command::WorkerStop:
    case Command::WorkerRetry:
      return printed(commands::worker_command(parsed, context));
    case Command::RunCreate:
    case Command::RunList:
    case Command::RunShow:
    case Command::RunClose:
    case Command::RunReset:
    case Command::TaskCreate:
    case Command::TaskUpdate:
    case Command::TaskList:
    case Command::TaskShow:
    case Command::TaskDepAdd:
    case Command::TaskDepRemove:
    case Command::GateCreate:
    case Command::GateResolve:
    case Command::GateList:
    case Command::BoardTaskList:
    case Command::BoardTaskGet:
    case Command::BoardTaskCreate:
    case Command::BoardTaskMove:
      return printed(commands::run_orchestration_command(parsed, context));
    case Command::GuideOrchestration:
      return DispatchOutcome{commands::orchestration_guide(), 0};
    case Command::AgentDetect: {
      auto ran = commands::run_agent_detect(parsed.agent_detect, context);
      if (!ran) return unexpected(CliError::failure("command_failed", ran.error()));
      return DispatchOutcome{std::nullopt, 0};
    }
    case Command::AgentLogin: {
      auto ran = commands::run_agent_login(parsed.agent_login, context);
      if (!ran) return unexpected(CliError::failure("command_failed", ran.error()));
      return DispatchOutcome{std::nullopt, *ran};
    }
    case Command::Status:
      return printed(run_status(context));
    case Command::InboxAck:
      return printed(commands::ack_inbox(parsed.inbox_ack, context));
    case Command::None:
      break;
  }
  return unexpected(CliError::failure("internal", "no command to run"));
}

}  // namespace tavrin::cli
