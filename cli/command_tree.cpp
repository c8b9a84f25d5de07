#include "cli/command_tree.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "cli/argument_groups.hpp"

namespace tavrin::cli {

namespace {

// Options whose value may itself begin with a hyphen ("-v is broken").
const std::set<std::string, std::less<>> kHyphenValueOptions = {"--prompt", "--text"};

// Options registered hidden from the help still parse.
constexpr const char* kHidden = "";

CLI::Option* optional_text(CLI::App* app, const std::string& name, std::optional<std::string>& target,
                           const std::string& help = "") {
  return app->add_option_function<std::string>(
      name, [&target](const std::string& value) { target = value; }, help);
}

template <class T>
CLI::Option* optional_number(CLI::App* app, const std::string& name, std::optional<T>& target,
                             const std::string& help = "") {
  return app->add_option_function<T>(
      name, [&target](const T& value) { target = value; }, help);
}

CLI::Option* repeated(CLI::App* app, const std::string& name, std::vector<std::string>& target,
                      const std::string& help = "") {
  auto* option = app->add_option(name, target, help);
  option->allow_extra_args(false);
  return option;
}

void add_target(CLI::App* app, SessionTargetArgs& args) {
  optional_text(app, "--on", args.on)->type_name("ON");
}

void add_wait(CLI::App* app, SessionWaitArgs& args) {
  app->add_flag("--wait", args.wait);
  optional_number(app, "--timeout", args.timeout)->type_name("TIMEOUT");
}

struct Tree {
  CLI::App app{"Tavrin command line: drive a running engine, or run the headless engine", "tavrin-cli"};
  std::vector<std::pair<CLI::App*, Command>> leaves;

  CLI::App* leaf(CLI::App* parent, const std::string& name, const std::string& about, Command command) {
    auto* sub = parent->add_subcommand(name, about);
    leaves.emplace_back(sub, command);
    return sub;
  }
};

void build_session(Tree& tree, ParsedCommand& p) {
  auto* session = tree.app.add_subcommand("session", "Session management commands");
  session->require_subcommand(1);

  auto* list = tree.leaf(session, "list", "List sessions (work items)", Command::SessionList);
  optional_text(list, "--status", p.session_list.status,
                "Filter by status (running, stopped, completed, failed, ready, waiting, paused)")
      ->type_name("STATUS");
  list->add_option("--format", p.session_list.format, "Output format (text or json)")->type_name("FORMAT");
  optional_text(list, "--on", p.session_list.on)->group(kHidden);
  list->add_flag("--wait", p.session_list.wait)->group(kHidden);
  optional_number(list, "--timeout", p.session_list.timeout)->group(kHidden);

  auto* start = tree.leaf(session, "start", "Start a session", Command::SessionStart);
  auto& s = p.session_start;
  start->add_option("--agent", s.agent)->type_name("AGENT")->required();
  optional_text(start, "--project", s.project)->type_name("PROJECT");
  start->add_option("--prompt", s.prompt)->type_name("PROMPT")->required();
  optional_text(start, "--name", s.name)->type_name("NAME");
  optional_text(start, "--working-directory", s.working_directory)->type_name("WORKING_DIRECTORY");
  start->add_flag("--auto-worktree", s.auto_worktree);
  optional_text(start, "--model", s.model)->type_name("MODEL");
  optional_text(start, "--permission-mode", s.permission_mode)->type_name("PERMISSION_MODE");
  optional_text(start, "--reasoning-effort", s.reasoning_effort)->type_name("REASONING_EFFORT");
  optional_text(start, "--harness-account-id", s.harness_account_id)->type_name("HARNESS_ACCOUNT_ID");
  optional_text(start, "--task-id", s.task_id)->type_name("TASK_ID");
  optional_text(start, "--retry-of-session-id", s.retry_of_session_id)->type_name("RETRY_OF_SESSION_ID");
  start->add_flag("--retry-stop-prior", s.retry_stop_prior);
  optional_text(start, "--owner", s.owner)->type_name("OWNER");
  add_target(start, s.target);
  add_wait(start, s.wait);

  auto* send = tree.leaf(session, "send", "Send a message to a session", Command::SessionSend);
  send->add_option("id", p.session_send.id)->type_name("ID")->required();
  send->add_option("--text", p.session_send.text)->type_name("TEXT")->required();
  optional_text(send, "--collaboration-mode", p.session_send.collaboration_mode)
      ->type_name("COLLABORATION_MODE");
  add_target(send, p.session_send.target);
  add_wait(send, p.session_send.wait);

  auto* steer = tree.leaf(session, "steer", "Steer a running session", Command::SessionSteer);
  steer->add_option("id", p.session_steer.id)->type_name("ID")->required();
  steer->add_option("--text", p.session_steer.text)->type_name("TEXT")->required();
  add_target(steer, p.session_steer.target);
  add_wait(steer, p.session_steer.wait);

  auto* interrupt = tree.leaf(session, "interrupt", "Interrupt a running session", Command::SessionInterrupt);
  interrupt->add_option("id", p.session_interrupt.id)->type_name("ID")->required();
  add_target(interrupt, p.session_interrupt.target);
  add_wait(interrupt, p.session_interrupt.wait);

  auto* stop = tree.leaf(session, "stop", "Stop a running session by ID", Command::SessionStop);
  stop->add_option("id", p.session_stop.id, "Session ID (full UUID or short prefix)")
      ->type_name("ID")
      ->required();
  stop->add_option("--format", p.session_stop.format, "Output format (text or json)")->type_name("FORMAT");
  stop->add_flag(
      "--offline", p.session_stop.offline,
      "Offline recovery only: update saved status after the runtime is shut down. Does not terminate an "
      "agent process. Ensure no orphaned agent remains");
  add_target(stop, p.session_stop.target);
  add_wait(stop, p.session_stop.wait);

  auto* status = tree.leaf(session, "status", "Read session status", Command::SessionStatus);
  status->add_option("id", p.session_status.id)->type_name("ID")->required();
  add_target(status, p.session_status.target);
  add_wait(status, p.session_status.wait);

  auto* events = tree.leaf(session, "events", "Read a page of session events", Command::SessionEvents);
  events->add_option("id", p.session_events.id)->type_name("ID")->required();
  optional_number(events, "--before-offset", p.session_events.before_offset)->type_name("BEFORE_OFFSET");
  optional_number(events, "--limit", p.session_events.limit, "Maximum records to return (1 through 50)")
      ->type_name("LIMIT");
  optional_text(events, "--on", p.session_events.on)->group(kHidden);
  events->add_flag("--wait", p.session_events.wait)->group(kHidden);
  optional_number(events, "--timeout", p.session_events.timeout)->group(kHidden);
}

void build_worker(Tree& tree, ParsedCommand& p) {
  auto* worker = tree.app.add_subcommand("worker", "Orchestration worker commands");
  worker->require_subcommand(1);

  auto* start = tree.leaf(worker, "start", "Start a worker for an orchestration task", Command::WorkerStart);
  auto& w = p.worker_start;
  start->add_option("--run", w.run)->type_name("RUN")->required();
  start->add_option("--task", w.task)->type_name("TASK")->required();
  start->add_option("--agent", w.agent)->type_name("AGENT")->required();
  start->add_option("--project", w.project)->type_name("PROJECT")->required();
  optional_text(start, "--prompt", w.prompt)->type_name("PROMPT");
  optional_text(start, "--owner", w.owner)->type_name("OWNER");
  optional_text(start, "--name", w.name)->type_name("NAME");
  optional_text(start, "--working-directory", w.working_directory)->type_name("WORKING_DIRECTORY");
  optional_text(start, "--model", w.model)->type_name("MODEL");
  optional_text(start, "--permission-mode", w.permission_mode)->type_name("PERMISSION_MODE");
  optional_text(start, "--reasoning-effort", w.reasoning_effort)->type_name("REASONING_EFFORT");
  optional_text(start, "--harness-account-id", w.harness_account_id)->type_name("HARNESS_ACCOUNT_ID");
  start->add_flag("--auto-worktree", w.auto_worktree);
  add_target(start, w.target);
  add_wait(start, w.wait);

  auto* show =
      tree.leaf(worker, "show", "Show a worker's session status and dispatches", Command::WorkerShow);
  show->add_option("id", p.worker_show.id)->type_name("ID")->required();
  add_target(show, p.worker_show.target);

  auto* read = tree.leaf(worker, "read", "Read a page of a worker's events", Command::WorkerRead);
  read->add_option("id", p.worker_read.id)->type_name("ID")->required();
  optional_number(read, "--limit", p.worker_read.limit)->type_name("LIMIT");
  optional_number(read, "--before-offset", p.worker_read.before_offset)->type_name("BEFORE_OFFSET");
  add_target(read, p.worker_read.target);

  auto* stop = tree.leaf(worker, "stop", "Stop a worker", Command::WorkerStop);
  stop->add_option("id", p.worker_stop.id)->type_name("ID")->required();
  add_target(stop, p.worker_stop.target);
  add_wait(stop, p.worker_stop.wait);

  auto* retry = tree.leaf(worker, "retry", "Retry a failed worker", Command::WorkerRetry);
  retry->add_option("id", p.worker_retry.id)->type_name("ID")->required();
  optional_text(retry, "--owner", p.worker_retry.owner)->type_name("OWNER");
  retry->add_flag("--stop-prior", p.worker_retry.stop_prior);
  add_target(retry, p.worker_retry.target);
  add_wait(retry, p.worker_retry.wait);
}

void add_inbox_selector(CLI::App* app, InboxSelectorArgs& args) {
  auto* group = app->add_option_group("InboxSelectorArgs");
  optional_text(group, "--owner", args.owner, "Existing regular coordinator session whose inbox is selected")
      ->type_name("OWNER");
  optional_text(group, "--run", args.run, "Operator-owned orchestration run whose inbox is selected")
      ->type_name("RUN");
}

void add_inbox_check(CLI::App* app, InboxCheckArgs& args) {
  add_inbox_selector(app, args.selector);
  app->add_option("--wait-ms", args.wait_ms, "Long-poll duration in milliseconds (0 through 25000)")
      ->type_name("WAIT_MS");
  app->add_option("--limit", args.limit, "Maximum records to return (1 through 50)")->type_name("LIMIT");
  repeated(app, "--types", args.types, "Record kinds, repeatable and comma-delimited")->type_name("KINDS");
  repeated(app, "--ack", args.ack, "Record IDs to acknowledge before reading, repeatable")
      ->type_name("ACK_RECORD_IDS");
}

void build_inbox(Tree& tree, ParsedCommand& p) {
  auto* inbox = tree.app.add_subcommand("inbox", "Read or acknowledge a coordinator inbox");
  inbox->require_subcommand(1);
  auto* check = tree.leaf(inbox, "check", "Read records and optionally acknowledge exact record IDs first",
                          Command::InboxCheck);
  add_inbox_check(check, p.inbox_check);
  auto* ack = tree.leaf(inbox, "ack", "Acknowledge exact record IDs", Command::InboxAck);
  add_inbox_selector(ack, p.inbox_ack.selector);
  ack->add_option("record_ids", p.inbox_ack.record_ids, "Record IDs to acknowledge")->type_name("RECORD_IDS");

  auto* top = tree.leaf(&tree.app, "check", "Check a coordinator inbox", Command::Check);
  add_inbox_check(top, p.inbox_check);
}

void build_agent(Tree& tree, ParsedCommand& p) {
  auto* agent = tree.app.add_subcommand("agent", "Agent management subcommands");
  agent->require_subcommand(1);
  auto* detect =
      tree.leaf(agent, "detect", "Detect configured AI coding agents on this system", Command::AgentDetect);
  detect->add_option("--format", p.agent_detect.format, "Output format (text or json)")->type_name("FORMAT");
  detect->add_flag("--no-auth", p.agent_detect.no_auth,
                   "Skip login-state probing (subprocess probes; never burns provider tokens)");

  auto* login =
      tree.leaf(agent, "login", "Log an agent CLI into its provider from this terminal", Command::AgentLogin);
  login->footer(
      "Runs the agent's own login command in the foreground (for example `codex login --device-auth`), then "
      "checks "
      "the login the same way `tavrin agent detect` does. Exits 0 only when the agent is logged in "
      "afterwards.");
  login
      ->add_option("agent", p.agent_login.agent,
                   "Agent id, as listed by `tavrin agent detect` (e.g. claude-code, codex, gemini)")
      ->type_name("AGENT")
      ->required();
  optional_text(
      login, "--account", p.agent_login.account,
      "Re-authenticate this managed account instead of the machine's own login (claude-code and codex only)")
      ->type_name("ID");
  login->add_option("--format", p.agent_login.format, "Output format for the final result (text or json)")
      ->type_name("FORMAT");
}

void build_run(Tree& tree, ParsedCommand& p) {
  auto* run = tree.leaf(&tree.app, "run", "Run the headless engine daemon, or act on orchestration runs",
                        Command::Run);
  run->require_subcommand(0, 1);
  run->add_option("-p,--port", p.run.port, "Port for the MCP HTTP server (0 = random)")->type_name("PORT");
  run->add_option("--log-level", p.run.log_level, "Log level (trace, debug, info, warn, error)")
      ->type_name("LOG_LEVEL");
  run->add_option("-e,--environment", p.run.environment, "Cloud environment (production, staging, local)")
      ->type_name("ENVIRONMENT");
  optional_number(run, "--http-port", p.run.http_port,
                  "Start an HTTP health/monitoring server on this port (disabled if omitted)")
      ->type_name("HTTP_PORT");

  auto* create = tree.leaf(run, "create", "Create an orchestration run", Command::RunCreate);
  create->add_option("--objective", p.run_create.objective)->type_name("OBJECTIVE")->required();
  repeated(create, "--task", p.run_create.tasks, "Initial task title, repeatable")->type_name("TASK");
  create->add_flag("--auto-close", p.run_create.auto_close);
  optional_text(create, "--owner", p.run_create.owner)->type_name("OWNER");

  auto* list = tree.leaf(run, "list", "List orchestration runs", Command::RunList);
  optional_text(list, "--owner", p.run_list.owner)->type_name("OWNER");

  auto* show = tree.leaf(run, "show", "Show an orchestration run", Command::RunShow);
  show->add_option("run_id", p.run_ref.run_id)->type_name("RUN_ID")->required();

  auto* close = tree.leaf(run, "close", "Close an orchestration run", Command::RunClose);
  close->add_option("run_id", p.run_ref.run_id)->type_name("RUN_ID")->required();
  optional_text(close, "--reason", p.run_ref.reason)->type_name("REASON");

  auto* reset = tree.leaf(run, "reset", "Reset tasks of an orchestration run", Command::RunReset);
  reset->add_option("run_id", p.run_ref.run_id)->type_name("RUN_ID")->required();
  repeated(reset, "--task", p.run_ref.tasks, "Task ID to reset, repeatable")->type_name("TASK");
}

void build_task(Tree& tree, ParsedCommand& p) {
  auto* task = tree.app.add_subcommand("task", "Coordinator-private orchestration tasks");
  task->require_subcommand(1);

  auto* create = tree.leaf(task, "create", "Create an orchestration task", Command::TaskCreate);
  create->add_option("--run", p.task_create.run)->type_name("RUN")->required();
  optional_text(create, "--key", p.task_create.key)->type_name("KEY");
  create->add_option("--title", p.task_create.title)->type_name("TITLE")->required();
  optional_text(create, "--spec", p.task_create.spec)->type_name("SPEC");
  repeated(create, "--depends-on", p.task_create.depends_on, "Task ID this task depends on, repeatable")
      ->type_name("DEPENDS_ON");

  auto* update = tree.leaf(task, "update", "Update an orchestration task", Command::TaskUpdate);
  update->add_option("task_id", p.task_update.task_id)->type_name("TASK_ID")->required();
  optional_text(update, "--title", p.task_update.title)->type_name("TITLE");
  optional_text(update, "--spec", p.task_update.spec)->type_name("SPEC");
  optional_text(update, "--status", p.task_update.status)
      ->type_name("STATUS")
      ->check(CLI::IsMember({"pending", "cancelled"}));
  optional_text(update, "--result", p.task_update.result, "Result as a JSON value")->type_name("RESULT");

  auto* list = tree.leaf(task, "list", "List the tasks of an orchestration run", Command::TaskList);
  list->add_option("--run", p.task_list.run)->type_name("RUN")->required();
  optional_text(list, "--state", p.task_list.state)
      ->type_name("STATE")
      ->check(CLI::IsMember({"ready", "blocked", "dispatched", "completed", "failed", "cancelled"}));

  auto* show = tree.leaf(task, "show", "Show an orchestration task", Command::TaskShow);
  show->add_option("task_id", p.task_show.task_id)->type_name("TASK_ID")->required();

  auto* dep = task->add_subcommand("dep", "Dependencies between orchestration tasks");
  dep->require_subcommand(1);
  auto* add = tree.leaf(dep, "add", "Add a dependency", Command::TaskDepAdd);
  augment_orch_dep_args(*add, p.task_dep);
  auto* rm = tree.leaf(dep, "rm", "Remove a dependency", Command::TaskDepRemove);
  augment_orch_dep_args(*rm, p.task_dep);
}

void build_gate(Tree& tree, ParsedCommand& p) {
  auto* gate = tree.app.add_subcommand("gate", "Decision gates of orchestration tasks");
  gate->require_subcommand(1);

  auto* create = tree.leaf(gate, "create", "Create a decision gate", Command::GateCreate);
  create->add_option("--task", p.gate_create.task)->type_name("TASK")->required();
  create->add_option("--question", p.gate_create.question)->type_name("QUESTION")->required();
  repeated(create, "--option", p.gate_create.options, "Answer option LABEL or LABEL=VALUE, repeatable")
      ->type_name("OPTION");
  create->add_flag("--freeform", p.gate_create.freeform);
  optional_text(create, "--header", p.gate_create.header)->type_name("HEADER");
  create->add_flag("--defer-until-dependencies-settle", p.gate_create.defer_until_dependencies_settle);

  auto* resolve = tree.leaf(gate, "resolve", "Resolve a decision gate", Command::GateResolve);
  resolve->add_option("gate_id", p.gate_resolve.gate_id)->type_name("GATE_ID")->required();
  resolve->add_option("--answer", p.gate_resolve.answer)->type_name("ANSWER")->required();

  auto* list = tree.leaf(gate, "list", "List the gates of an orchestration run", Command::GateList);
  list->add_option("--run", p.gate_list.run)->type_name("RUN")->required();
  optional_text(list, "--status", p.gate_list.status)
      ->type_name("STATUS")
      ->check(CLI::IsMember({"open", "resolved", "withdrawn"}));
}

void build_board(Tree& tree, ParsedCommand& p) {
  auto* board = tree.app.add_subcommand("board", "Product boards");
  board->require_subcommand(1);
  auto* task = board->add_subcommand("task", "Board tasks");
  task->require_subcommand(1);

  auto* list = tree.leaf(task, "list", "List the tasks of a board", Command::BoardTaskList);
  list->add_option("--board", p.board_task_list.board)->type_name("BOARD")->required();
  optional_text(list, "--status", p.board_task_list.status)->type_name("STATUS");
  list->add_flag("--include-archived", p.board_task_list.include_archived);

  auto* get = tree.leaf(task, "get", "Show a board task", Command::BoardTaskGet);
  get->add_option("task_id", p.board_task_get.task_id)->type_name("TASK_ID")->required();

  auto* create = tree.leaf(task, "create", "Create a board task", Command::BoardTaskCreate);
  auto& c = p.board_task_create;
  create->add_option("--board", c.board)->type_name("BOARD")->required();
  create->add_option("--title", c.title)->type_name("TITLE")->required();
  optional_text(create, "--description", c.description)->type_name("DESCRIPTION");
  optional_text(create, "--priority", c.priority)->type_name("PRIORITY");
  optional_text(create, "--status", c.status)->type_name("STATUS");
  optional_text(create, "--project-tag-id", c.project_tag_id)->type_name("PROJECT_TAG_ID");
  optional_text(create, "--assignee-assistant", c.assignee_assistant)->type_name("ASSISTANT_ID");
  optional_text(create, "--assignee-user", c.assignee_user)->type_name("USER_ID");
  optional_text(create, "--parent-task-id", c.parent_task_id)->type_name("PARENT_TASK_ID");
  optional_text(create, "--due-date", c.due_date)->type_name("DUE_DATE");
  repeated(create, "--label-id", c.label_ids, "Label ID, repeatable")->type_name("LABEL_ID");
  optional_text(create, "--group-id", c.group_id)->type_name("GROUP_ID");

  auto* move = tree.leaf(task, "move", "Move a board task to another status", Command::BoardTaskMove);
  move->add_option("task_id", p.board_task_move.task_id)->type_name("TASK_ID")->required();
  move->add_option("--to", p.board_task_move.to)->type_name("STATUS")->required();
}

void build_misc(Tree& tree) {
  auto* guide = tree.app.add_subcommand("guide", "Bundled guides");
  guide->require_subcommand(1);
  tree.leaf(guide, "orchestration", "Print the orchestration guide", Command::GuideOrchestration);
  tree.leaf(&tree.app, "status", "Show the local status report", Command::Status);
}

// "--text" "-v is broken" → "--text=-v is broken", so the value is not taken
// for an option of its own.
std::vector<std::string> join_hyphen_values(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (kHyphenValueOptions.contains(args[i]) && i + 1 < args.size() && !args[i + 1].empty() &&
        args[i + 1].front() == '-') {
      out.push_back(args[i] + "=" + args[i + 1]);
      ++i;
    } else {
      out.push_back(args[i]);
    }
  }
  return out;
}

// A word where a subcommand must stand that is none of them. The parser
// reports it only as "A subcommand is required", which does not say which
// word it did not know; the word is left over (the tree falls through to the
// top), so it can be named.
std::optional<std::string> unknown_subcommand(CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::RequiredError*>(&error) == nullptr) return std::nullopt;
  CLI::App* deepest = &app;
  std::string path;
  while (true) {
    auto subcommands = deepest->get_subcommands();
    if (subcommands.empty()) break;
    deepest = subcommands.front();
    path += path.empty() ? deepest->get_name() : " " + deepest->get_name();
  }
  if (deepest == &app || deepest->get_require_subcommand_min() == 0) return std::nullopt;
  const auto left = app.remaining();
  if (left.empty() || left.front().starts_with("-")) return std::nullopt;
  return "Unknown subcommand '" + left.front() + "' for '" + path +
         "'\nRun with --help for more information.\n";
}

}  // namespace

Result<ParsedCommand, ParseStop> parse_command_line(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  Tree tree;
  auto& app = tree.app;
  app.set_version_flag("-V,--version", "tavrin-cli " TAVRIN_VERSION);
  optional_text(&app, "--root", parsed.global.root, "Data root (default: $TAVRIN_ROOT, then ~/.tavrin)")
      ->type_name("ROOT");
  app.add_flag("--json", parsed.global.json, "Print one JSON output envelope");
  app.add_flag("--verbose", parsed.global.verbose, "Verbose logging on standard error");
  app.fallthrough();
  app.require_subcommand(0, 1);

  build_session(tree, parsed);
  build_worker(tree, parsed);
  build_inbox(tree, parsed);
  build_agent(tree, parsed);
  build_run(tree, parsed);
  build_task(tree, parsed);
  build_gate(tree, parsed);
  build_board(tree, parsed);
  build_misc(tree);

  // CLI11 parses a reversed vector of the arguments.
  auto joined = join_hyphen_values(args);
  std::vector<std::string> reversed(joined.rbegin(), joined.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    if (auto unknown = unknown_subcommand(app, error)) return unexpected(ParseStop{2, "", *unknown});
    std::ostringstream out;
    std::ostringstream err;
    int code = app.exit(error, out, err);
    return unexpected(ParseStop{code == 0 ? 0 : 2, out.str(), err.str()});
  }
  if (app.get_subcommands().empty()) return unexpected(ParseStop{0, app.help(), ""});

  // The deepest parsed subcommand names the command.
  for (auto it = tree.leaves.rbegin(); it != tree.leaves.rend(); ++it) {
    if (it->first->parsed()) {
      if (it->second == Command::Run && !it->first->get_subcommands().empty()) continue;
      parsed.command = it->second;
      break;
    }
  }
  parsed.run.has_subcommand = parsed.command != Command::Run && app.got_subcommand("run");
  return parsed;
}

std::string_view command_name(Command command) {
  switch (command) {
    case Command::None:
      return "";
    case Command::SessionList:
      return "session.list";
    case Command::SessionStart:
      return "session.start";
    case Command::SessionSend:
      return "session.send";
    case Command::SessionSteer:
      return "session.steer";
    case Command::SessionInterrupt:
      return "session.interrupt";
    case Command::SessionStop:
      return "session.stop";
    case Command::SessionStatus:
      return "session.status";
    case Command::SessionEvents:
      return "session.events";
    case Command::WorkerStart:
      return "worker.start";
    case Command::WorkerShow:
      return "worker.show";
    case Command::WorkerRead:
      return "worker.read";
    case Command::WorkerStop:
      return "worker.stop";
    case Command::WorkerRetry:
      return "worker.retry";
    case Command::InboxCheck:
      return "inbox.check";
    case Command::InboxAck:
      return "inbox.ack";
    case Command::Check:
      return "check";
    case Command::AgentDetect:
      return "agent.detect";
    case Command::AgentLogin:
      return "agent.login";
    case Command::Run:
      return "run";
    case Command::RunCreate:
      return "run.create";
    case Command::RunList:
      return "run.list";
    case Command::RunShow:
      return "run.show";
    case Command::RunClose:
      return "run.close";
    case Command::RunReset:
      return "run.reset";
    case Command::TaskCreate:
      return "task.create";
    case Command::TaskUpdate:
      return "task.update";
    case Command::TaskList:
      return "task.list";
    case Command::TaskShow:
      return "task.show";
    case Command::TaskDepAdd:
      return "task.dep.add";
    case Command::TaskDepRemove:
      return "task.dep.rm";
    case Command::GateCreate:
      return "gate.create";
    case Command::GateResolve:
      return "gate.resolve";
    case Command::GateList:
      return "gate.list";
    case Command::BoardTaskList:
      return "board.task.list";
    case Command::BoardTaskGet:
      return "board.task.get";
    case Command::BoardTaskCreate:
      return "board.task.create";
    case Command::BoardTaskMove:
      return "board.task.move";
    case Command::GuideOrchestration:
      return "guide.orchestration";
    case Command::Status:
      return "status";
  }
  return "";
}

bool accepts_json_envelope(Command command) {
  // The daemon and the agent commands keep their own output (`--format json`).
  switch (command) {
    case Command::None:
    case Command::Run:
    case Command::AgentDetect:
    case Command::AgentLogin:
      return false;
    default:
      return true;
  }
}

}  // namespace tavrin::cli
