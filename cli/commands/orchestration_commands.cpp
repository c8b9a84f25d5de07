#include "cli/commands/orchestration_commands.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "cli/commands/orchestration_requests.hpp"
#include "cli/connect.hpp"
#include "core/json_value.hpp"
#include "core/time.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(30);

// A checked body and the route it goes to.
struct Request {
  std::string route;
  nlohmann::json body;
};

Result<CommandOutput, CliError> send(const Request& request, CommandContext& context) {
  auto client = TAVRIN_TRY_VALUE(connect_runtime(context));
  auto reply = client.post(kRequestLimit, request.route, request.body);
  if (!reply) return unexpected(CliError::from_runtime_error(reply.error()));
  return render_json_output(TAVRIN_TRY_VALUE(take_reply_data(*reply)));
}

Result<std::optional<core::Uuid>, CliError> optional_uuid(const std::optional<std::string>& text,
                                                          std::string_view label) {
  if (!text) return std::optional<core::Uuid>();
  return std::optional<core::Uuid>(TAVRIN_TRY_VALUE(parse_uuid_arg(label, *text)));
}

Result<std::optional<std::string>, CliError> optional_non_blank(const std::optional<std::string>& text,
                                                                std::string_view label) {
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(TAVRIN_TRY_VALUE(require_non_blank(label, *text)));
}

Result<Request, CliError> run_create(const RunCreateArgs& args) {
  auto owner = TAVRIN_TRY_VALUE(optional_uuid(args.owner, "owner work item ID"));
  OrchRunCreateRequest request;
  request.tasks = TAVRIN_TRY_VALUE(parse_initial_tasks(args.tasks));
  request.objective = TAVRIN_TRY_VALUE(require_non_blank("objective", args.objective));
  request.auto_close = args.auto_close;
  auto body = to_json(request);
  if (owner) TAVRIN_TRY(add_member(body, "on_behalf_of_work_item_id", owner->to_string()));
  return Request{"/orchestration/runs/create", std::move(body)};
}

Result<Request, CliError> run_list(const RunListArgs& args) {
  auto owner = TAVRIN_TRY_VALUE(optional_uuid(args.owner, "owner work item ID"));
  auto body = nlohmann::json::object();
  if (owner) TAVRIN_TRY(add_member(body, "coordinator_work_item_id", owner->to_string()));
  return Request{"/orchestration/runs/list", std::move(body)};
}

Result<Request, CliError> run_ref(Command command, const RunRefArgs& args) {
  if (command == Command::RunReset) {
    OrchRunResetRequest request;
    request.task_ids = TAVRIN_TRY_VALUE(parse_reset_task_ids(args.tasks));
    request.run_id = TAVRIN_TRY_VALUE(parse_uuid_arg("run ID", args.run_id));
    return Request{"/orchestration/runs/reset", to_json(request)};
  }
  auto run = TAVRIN_TRY_VALUE(parse_uuid_arg("run ID", args.run_id));
  nlohmann::json body = {{"run_id", run.to_string()}};
  if (command == Command::RunShow) return Request{"/orchestration/runs/show", std::move(body)};
  if (args.reason) body["reason"] = *args.reason;
  return Request{"/orchestration/runs/close", std::move(body)};
}

Result<Request, CliError> task_create(const TaskCreateArgs& args) {
  OrchTaskCreateRequest request;
  request.run_id = TAVRIN_TRY_VALUE(parse_uuid_arg("run ID", args.run));
  request.key = TAVRIN_TRY_VALUE(optional_non_blank(args.key, "task key"));
  request.title = TAVRIN_TRY_VALUE(require_non_blank("title", args.title));
  request.spec = TAVRIN_TRY_VALUE(optional_task_spec(args.spec));
  request.depends_on = TAVRIN_TRY_VALUE(parse_dependency_ids(args.depends_on));
  return Request{"/orchestration/tasks/create", to_json(request)};
}

Result<Request, CliError> task_update(const TaskUpdateArgs& args) {
  OrchTaskUpdateRequest request;
  if (args.result) {
    auto value = core::parse_json_value(*args.result);
    if (!value) {
      return unexpected(
          CliError::usage(fmt::format("--result must be valid JSON: {}", value.error().display())));
    }
    request.result = core::JsonValue(std::move(*value));
  }
  if (!args.title && !args.spec && !args.status && !args.result) {
    return unexpected(CliError::usage("task update requires at least one changed field"));
  }
  request.task_id = TAVRIN_TRY_VALUE(parse_uuid_arg("task ID", args.task_id));
  request.title = args.title;
  request.spec = args.spec;
  request.status = args.status;
  return Request{"/orchestration/tasks/update", to_json(request)};
}

Result<Request, CliError> task_list(const TaskListArgs& args) {
  auto run = TAVRIN_TRY_VALUE(parse_uuid_arg("run ID", args.run));
  nlohmann::json body = {{"run_id", run.to_string()}};
  if (args.state) body["state"] = *args.state;
  return Request{"/orchestration/tasks/list", std::move(body)};
}

Result<Request, CliError> task_show(const TaskShowArgs& args) {
  auto task = TAVRIN_TRY_VALUE(parse_uuid_arg("task ID", args.task_id));
  return Request{"/orchestration/tasks/show", {{"task_id", task.to_string()}}};
}

Result<Request, CliError> task_dependency(Command command, const OrchDepArgs& args) {
  OrchDependencyRequest request;
  request.task_id = TAVRIN_TRY_VALUE(parse_uuid_arg("task ID", args.id));
  request.depends_on_task_id = TAVRIN_TRY_VALUE(parse_uuid_arg("dependency task ID", args.depends_on));
  return Request{
      command == Command::TaskDepAdd ? "/orchestration/tasks/dep-add" : "/orchestration/tasks/dep-remove",
      to_json(request)};
}

Result<Request, CliError> gate_create(const GateCreateArgs& args) {
  OrchGateCreateRequest request;
  request.options = TAVRIN_TRY_VALUE(parse_gate_options(args.options));
  request.task_id = TAVRIN_TRY_VALUE(parse_uuid_arg("task ID", args.task));
  request.question = TAVRIN_TRY_VALUE(require_non_blank("question", args.question));
  request.allow_freeform = args.freeform;
  request.header = args.header;
  request.defer_until_dependencies_settle = args.defer_until_dependencies_settle;
  return Request{"/orchestration/gates/create", to_json(request)};
}

Result<Request, CliError> gate_resolve(const GateResolveArgs& args) {
  auto gate = TAVRIN_TRY_VALUE(parse_uuid_arg("gate ID", args.gate_id));
  return Request{"/orchestration/gates/resolve",
                 {{"gate_id", gate.to_string()}, {"resolution", args.answer}}};
}

Result<Request, CliError> gate_list(const GateListArgs& args) {
  auto run = TAVRIN_TRY_VALUE(parse_uuid_arg("run ID", args.run));
  nlohmann::json body = {{"run_id", run.to_string()}};
  if (args.status) body["status"] = *args.status;
  return Request{"/orchestration/gates/list", std::move(body)};
}

Result<Request, CliError> board_task_list(const BoardTaskListArgs& args) {
  auto board = TAVRIN_TRY_VALUE(require_non_blank("board ID", args.board));
  nlohmann::json scope = {{"board_id", board}, {"kind", "board"}};
  if (args.status) scope["status"] = *args.status;
  if (args.include_archived) scope["include_archived"] = true;
  return Request{"/tasks/list", {{"scope", std::move(scope)}}};
}

Result<Request, CliError> board_task_get(const BoardTaskGetArgs& args) {
  auto task = TAVRIN_TRY_VALUE(require_non_blank("task ID", args.task_id));
  return Request{"/tasks/get", {{"task_id", task}}};
}

Result<Request, CliError> board_task_create(const BoardTaskCreateArgs& args) {
  TasksCreateRequest request;
  if (args.due_date) {
    if (auto due = core::parse_rfc3339(*args.due_date); !due) {
      return unexpected(CliError::usage(fmt::format("--due-date must be RFC3339: {}", due.error().message)));
    }
    request.due_date = args.due_date;
  }
  request.project_tag_id = TAVRIN_TRY_VALUE(optional_non_blank(args.project_tag_id, "project tag ID"));
  request.parent_task_id = TAVRIN_TRY_VALUE(optional_non_blank(args.parent_task_id, "parent task ID"));
  request.label_ids = TAVRIN_TRY_VALUE(parse_label_ids(args.label_ids));
  request.group_id = TAVRIN_TRY_VALUE(optional_group_id(args.group_id));
  auto assistant = TAVRIN_TRY_VALUE(optional_non_blank(args.assignee_assistant, "assignee assistant ID"));
  auto user = TAVRIN_TRY_VALUE(optional_non_blank(args.assignee_user, "assignee user ID"));
  if (assistant && user) return unexpected(CliError::usage("only one assignee may be selected"));
  if (assistant) request.assignee = AssigneeBody{AssigneeBody::Kind::Assistant, *assistant};
  if (user) request.assignee = AssigneeBody{AssigneeBody::Kind::HumanUser, *user};
  request.board_id = TAVRIN_TRY_VALUE(require_non_blank("board ID", args.board));
  request.title = TAVRIN_TRY_VALUE(require_non_blank("title", args.title));
  request.description = args.description;
  request.priority = args.priority;
  request.status = args.status;
  return Request{"/tasks/create", to_json(request)};
}

Result<Request, CliError> board_task_move(const BoardTaskMoveArgs& args) {
  TasksMoveStatusRequest request;
  request.task_id = TAVRIN_TRY_VALUE(require_non_blank("task ID", args.task_id));
  request.to_status = TAVRIN_TRY_VALUE(require_non_blank("target status", args.to));
  return Request{"/tasks/move-status", to_json(request)};
}

Result<Request, CliError> build(const ParsedCommand& p) {
  switch (p.command) {
    case Command::RunCreate:
      return run_create(p.run_create);
    case Command::RunList:
      return run_list(p.run_list);
    case Command::RunShow:
    case Command::RunClose:
    case Command::RunReset:
      return run_ref(p.command, p.run_ref);
    case Command::TaskCreate:
      return task_create(p.task_create);
    case Command::TaskUpdate:
      return task_update(p.task_update);
    case Command::TaskList:
      return task_list(p.task_list);
    case Command::TaskShow:
      return task_show(p.task_show);
    case Command::TaskDepAdd:
    case Command::TaskDepRemove:
      return task_dependency(p.command, p.task_dep);
    case Command::GateCreate:
      return gate_create(p.gate_create);
    case Command::GateResolve:
      return gate_resolve(p.gate_resolve);
    case Command::GateList:
      return gate_list(p.gate_list);
    case Command::BoardTaskList:
      return board_task_list(p.board_task_list);
    case Command::BoardTaskGet:
      return board_task_get(p.board_task_get);
    case Command::BoardTaskCreate:
      return board_task_create(p.board_task_create);
    case Command::BoardTaskMove:
      return board_task_move(p.board_task_move);
    default:
      return unexpected(CliError::failure("internal", "not an orchestration command"));
  }
}

}  // namespace

Result<CommandOutput, CliError> run_orchestration_command(const ParsedCommand& parsed,
                                                          CommandContext& context) {
  auto request = TAVRIN_TRY_VALUE(build(parsed));
  return send(request, context);
}

}  // namespace tavrin::cli::commands
