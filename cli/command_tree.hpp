#pragma once

// The command tree of `tavrin-cli`: the commands, their options and help
// texts, and the parse of a command line into the record of one command.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_args.hpp"
#include "core/result.hpp"

namespace tavrin::cli {

enum class Command {
  None,
  SessionList,
  SessionStart,
  SessionSend,
  SessionSteer,
  SessionInterrupt,
  SessionStop,
  SessionStatus,
  SessionEvents,
  WorkerStart,
  WorkerShow,
  WorkerRead,
  WorkerStop,
  WorkerRetry,
  InboxCheck,
  InboxAck,
  Check,
  AgentDetect,
  AgentLogin,
  Run,
  RunCreate,
  RunList,
  RunShow,
  RunClose,
  RunReset,
  TaskCreate,
  TaskUpdate,
  TaskList,
  TaskShow,
  TaskDepAdd,
  TaskDepRemove,
  GateCreate,
  GateResolve,
  GateList,
  BoardTaskList,
  BoardTaskGet,
  BoardTaskCreate,
  BoardTaskMove,
  GuideOrchestration,
  Status,
};

/// One parsed command line: which command, the global options, and the
/// arguments of that command (the other records keep their defaults).
struct ParsedCommand {
  Command command = Command::None;
  GlobalArgs global;

  SessionListArgs session_list;
  SessionStartArgs session_start;
  SessionSendArgs session_send;
  SessionSteerArgs session_steer;
  SessionInterruptArgs session_interrupt;
  SessionStopArgs session_stop;
  SessionStatusArgs session_status;
  SessionEventsArgs session_events;
  WorkerStartArgs worker_start;
  WorkerShowArgs worker_show;
  WorkerReadArgs worker_read;
  WorkerStopArgs worker_stop;
  WorkerRetryArgs worker_retry;
  InboxCheckArgs inbox_check;
  InboxAckArgs inbox_ack;
  DetectArgs agent_detect;
  LoginArgs agent_login;
  RunArgs run;
  RunCreateArgs run_create;
  RunListArgs run_list;
  RunRefArgs run_ref;
  TaskCreateArgs task_create;
  TaskUpdateArgs task_update;
  TaskListArgs task_list;
  TaskShowArgs task_show;
  OrchDepArgs task_dep;
  GateCreateArgs gate_create;
  GateResolveArgs gate_resolve;
  GateListArgs gate_list;
  BoardTaskListArgs board_task_list;
  BoardTaskGetArgs board_task_get;
  BoardTaskCreateArgs board_task_create;
  BoardTaskMoveArgs board_task_move;
};

/// A parse that ends without a command to run: help or version text (exit 0)
/// or the parser's own error message (exit 2).
struct ParseStop {
  int exit_code = 0;
  std::string out;
  std::string err;
};

/// Parses the arguments after the program name.
Result<ParsedCommand, ParseStop> parse_command_line(const std::vector<std::string>& args);

/// The dotted name of a command, e.g. "session.list" or "board.task.create".
std::string_view command_name(Command command);

/// True for the families that print the JSON output envelope under `--json`.
bool accepts_json_envelope(Command command);

}  // namespace tavrin::cli
