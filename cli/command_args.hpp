#pragma once

// The argument records of the command tree: one plain struct per command,
// filled by the parser (command_tree.cpp) and read by the command bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::cli {

/// `--on HOST_ID`: act on a session of another host through the local engine.
struct SessionTargetArgs {
  std::optional<std::string> on;
};

/// `--wait` and `--timeout SECONDS`.
struct SessionWaitArgs {
  bool wait = false;
  std::optional<std::uint64_t> timeout;
};

/// Arguments for `session list`.
struct SessionListArgs {
  std::optional<std::string> status;
  std::string format = "text";
  // Refused; they exist so the refusal names them.
  std::optional<std::string> on;
  bool wait = false;
  std::optional<std::uint64_t> timeout;
};

/// Arguments for `session start`.
struct SessionStartArgs {
  std::string agent;
  std::optional<std::string> project;
  std::string prompt;
  std::optional<std::string> name;
  std::optional<std::string> working_directory;
  bool auto_worktree = false;
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> harness_account_id;
  std::optional<std::string> task_id;
  std::optional<std::string> retry_of_session_id;
  bool retry_stop_prior = false;
  std::optional<std::string> owner;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `session send`.
struct SessionSendArgs {
  std::string id;
  std::string text;
  std::optional<std::string> collaboration_mode;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `session steer`.
struct SessionSteerArgs {
  std::string id;
  std::string text;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `session interrupt`.
struct SessionInterruptArgs {
  std::string id;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `session status`.
struct SessionStatusArgs {
  std::string id;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `session stop`.
struct SessionStopArgs {
  std::string id;
  std::string format = "text";
  bool offline = false;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `session events`.
struct SessionEventsArgs {
  std::string id;
  std::optional<std::uint64_t> before_offset;
  std::optional<std::uint32_t> limit;
  // Refused; they exist so the refusal names them.
  std::optional<std::string> on;
  bool wait = false;
  std::optional<std::uint64_t> timeout;
};

/// Arguments for `worker start`.
struct WorkerStartArgs {
  std::string run;
  std::string task;
  std::string agent;
  std::string project;
  std::optional<std::string> prompt;
  std::optional<std::string> owner;
  std::optional<std::string> name;
  std::optional<std::string> working_directory;
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> harness_account_id;
  bool auto_worktree = false;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `worker show`.
struct WorkerShowArgs {
  std::string id;
  SessionTargetArgs target;
};

/// Arguments for `worker read`.
struct WorkerReadArgs {
  std::string id;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint64_t> before_offset;
  SessionTargetArgs target;
};

/// Arguments for `worker stop`.
struct WorkerStopArgs {
  std::string id;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// Arguments for `worker retry`.
struct WorkerRetryArgs {
  std::string id;
  std::optional<std::string> owner;
  bool stop_prior = false;
  SessionTargetArgs target;
  SessionWaitArgs wait;
};

/// The inbox a command reads: exactly one of a coordinator session or a run.
struct InboxSelectorArgs {
  std::optional<std::string> owner;
  std::optional<std::string> run;
};

/// Arguments for `inbox check` and `check`.
struct InboxCheckArgs {
  InboxSelectorArgs selector;
  std::uint64_t wait_ms = 0;
  std::uint64_t limit = 50;
  std::vector<std::string> types;
  std::vector<std::string> ack;
};

/// Arguments for `inbox ack`.
struct InboxAckArgs {
  InboxSelectorArgs selector;
  std::vector<std::string> record_ids;
};

/// Arguments for `agent detect`.
struct DetectArgs {
  std::string format = "text";
  bool no_auth = false;
};

/// Arguments for `agent login`.
struct LoginArgs {
  std::string agent;
  std::optional<std::string> account;
  std::string format = "text";
};

/// The daemon options of `run`; they must keep their defaults under an
/// orchestration subcommand.
struct RunArgs {
  std::uint16_t port = 0;
  std::string log_level = "info";
  std::string environment = "production";
  std::optional<std::uint16_t> http_port;
  bool has_subcommand = false;
};

/// `run create`.
struct RunCreateArgs {
  std::string objective;
  std::vector<std::string> tasks;
  bool auto_close = false;
  std::optional<std::string> owner;
};

/// `run list`.
struct RunListArgs {
  std::optional<std::string> owner;
};

/// `run show`, `run close` and `run reset`.
struct RunRefArgs {
  std::string run_id;
  std::optional<std::string> reason;  ///< close only
  std::vector<std::string> tasks;     ///< reset only
};

/// `task create`.
struct TaskCreateArgs {
  std::string run;
  std::optional<std::string> key;
  std::string title;
  std::optional<std::string> spec;
  std::vector<std::string> depends_on;
};

/// `task update`.
struct TaskUpdateArgs {
  std::string task_id;
  std::optional<std::string> title;
  std::optional<std::string> spec;
  std::optional<std::string> status;
  std::optional<std::string> result;
};

/// `task list`.
struct TaskListArgs {
  std::string run;
  std::optional<std::string> state;
};

/// `task show`.
struct TaskShowArgs {
  std::string task_id;
};

/// The pair of task ids of `task dep add` and `task dep rm`.
struct OrchDepArgs {
  std::string id;
  std::string depends_on;
};

/// The output switch of the task-provider listing commands.
struct OutputArgs {
  bool json = false;
};

/// The reference to a task-provider instance.
struct InstanceRefArgs {
  std::string instance_id;
  std::string provider;
  bool json = false;
};

/// `gate create`.
struct GateCreateArgs {
  std::string task;
  std::string question;
  std::vector<std::string> options;
  bool freeform = false;
  std::optional<std::string> header;
  bool defer_until_dependencies_settle = false;
};

/// `gate resolve`.
struct GateResolveArgs {
  std::string gate_id;
  std::string answer;
};

/// `gate list`.
struct GateListArgs {
  std::string run;
  std::optional<std::string> status;
};

/// `board task list`.
struct BoardTaskListArgs {
  std::string board;
  std::optional<std::string> status;
  bool include_archived = false;
};

/// `board task get`.
struct BoardTaskGetArgs {
  std::string task_id;
};

/// `board task create`.
struct BoardTaskCreateArgs {
  std::string board;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> status;
  std::optional<std::string> project_tag_id;
  std::optional<std::string> assignee_assistant;
  std::optional<std::string> assignee_user;
  std::optional<std::string> parent_task_id;
  std::optional<std::string> due_date;
  std::vector<std::string> label_ids;
  std::optional<std::string> group_id;
};

/// `board task move`.
struct BoardTaskMoveArgs {
  std::string task_id;
  std::string to;
};

/// The global options of every command.
struct GlobalArgs {
  std::optional<std::string> root;
  bool json = false;
  bool verbose = false;
};

}  // namespace tavrin::cli
