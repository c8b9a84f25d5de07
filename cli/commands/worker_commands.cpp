#include "cli/commands/worker_commands.hpp"

#include <nlohmann/json.hpp>

#include "cli/commands/command_budget.hpp"
#include "cli/commands/session_commands.hpp"
#include "cli/commands/session_reads.hpp"
#include "cli/commands/session_stop.hpp"
#include "cli/commands/wait_race.hpp"
#include "cli/connect.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr CreateTexts kWorkerCreate{"CLI deadline expired during worker creation",
                                    "worker result lacks work_item_id", "returned worker ID"};
constexpr CreateTexts kRetryCreate{"CLI deadline expired during worker retry creation",
                                   "worker result lacks work_item_id", "returned worker ID"};

// The `--on` value, dropped when it names the connected engine's own host.
std::optional<std::string> target_host(const std::optional<std::string>& on, const CommandContext& context) {
  if (on && (!context.host_id || *on != *context.host_id)) return on;
  return std::nullopt;
}

RequestTiming timing_of(const CommandContext& context, const CommandBudget& budget, bool wait,
                        Instant deadline) {
  RequestTiming timing;
  if (budget.deadline_applies) timing.command_deadline = context.start + budget.budget;
  timing.wait = wait;
  timing.wait_deadline = deadline;
  return timing;
}

// POSTs a read with its own deadline message on time-out.
Result<nlohmann::json, CliError> post_read(const RuntimeClient& client, std::string_view path,
                                           const nlohmann::json& body, std::string_view timeout_message,
                                           const WaitProgress& progress) {
  auto reply = client.post(kReadRequestCap, path, body);
  if (!reply) {
    if (reply.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(cli_timeout_error(std::string(timeout_message), progress.snapshot()));
    }
    return unexpected(CliError::from_runtime_error(reply.error()));
  }
  return take_reply_data(*reply);
}

Result<CommandOutput, CliError> run_or_race(const CommandContext& context, const RuntimeClient& client,
                                            WaitProgress& progress, bool wait, Instant deadline,
                                            std::string_view operation, const RaceWork& work) {
  auto value =
      wait ? run_wait_race(context, operation, progress, deadline, client.cancel_token(), work) : work();
  if (!value) return unexpected(std::move(value.error()));
  return render_json_output(std::move(*value));
}

}  // namespace

Result<nlohmann::json, CliError> create_worker(const RuntimeClient& client, WaitProgress& progress,
                                               const RequestTiming& timing, const nlohmann::json& body,
                                               const std::optional<std::string>& host_id) {
  return create_session_request(client, progress, timing, body, host_id, kWorkerCreate);
}

Result<nlohmann::json, CliError> retry_worker(const RuntimeClient& client, WaitProgress& progress,
                                              const RequestTiming& timing, const core::Uuid& source,
                                              bool stop_prior, const std::optional<core::Uuid>& owner) {
  auto limit = TAVRIN_TRY_VALUE(limit_before(timing.command_deadline, kReadRequestCap, progress.snapshot()));
  auto status = read_session_status(client, limit, source, std::nullopt);
  if (!status) {
    if (status.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(
          cli_timeout_error("CLI deadline expired while reading retry source status", progress.snapshot()));
    }
    return unexpected(CliError::from_runtime_error(status.error()));
  }
  progress.record_reply(*status);
  auto agent = status->is_object() ? status->find("agent_id") : status->end();
  if (!status->is_object() || agent == status->end() || !agent->is_string()) {
    return unexpected(invalid_response_error("retry source status lacks agent_id"));
  }
  SessionCreateRequest request;
  request.agent_id = agent->get<std::string>();
  request.retry_of_session_id = source;
  if (stop_prior) request.retry_stop_prior = true;
  auto body = TAVRIN_TRY_VALUE(prepare_create_body(request, owner));
  return create_session_request(client, progress, timing, body, std::nullopt, kRetryCreate);
}

Result<CommandOutput, CliError> run_worker_start(const WorkerStartArgs& args, CommandContext& context) {
  auto run = TAVRIN_TRY_VALUE(parse_uuid_arg("run ID", args.run));
  auto task = TAVRIN_TRY_VALUE(parse_uuid_arg("task ID", args.task));
  std::optional<core::Uuid> owner;
  if (args.owner) owner = TAVRIN_TRY_VALUE(parse_uuid_arg("owner work item ID", *args.owner));
  SessionCreateRequest request;
  request.agent_id = TAVRIN_TRY_VALUE(require_non_blank("agent", args.agent));
  request.project_id = TAVRIN_TRY_VALUE(require_non_blank("project ID", args.project));
  request.prompt = TAVRIN_TRY_VALUE(optional_text_arg(args.prompt, "prompt"));
  request.name = TAVRIN_TRY_VALUE(optional_text_arg(args.name, "name"));
  request.working_directory =
      TAVRIN_TRY_VALUE(optional_text_arg(args.working_directory, "working directory"));
  request.model = TAVRIN_TRY_VALUE(optional_text_arg(args.model, "model"));
  request.permission_mode = TAVRIN_TRY_VALUE(optional_text_arg(args.permission_mode, "permission mode"));
  request.reasoning_effort = TAVRIN_TRY_VALUE(optional_text_arg(args.reasoning_effort, "reasoning effort"));
  request.harness_account_id =
      TAVRIN_TRY_VALUE(optional_text_arg(args.harness_account_id, "harness account ID"));
  request.auto_worktree = args.auto_worktree;
  request.task_id = task.to_string();
  request.run_id = run.to_string();
  auto budget = TAVRIN_TRY_VALUE(command_budget_from_args(args.wait.timeout, args.wait.wait));
  TAVRIN_TRY(check_host_id(args.target.on));

  WaitProgress::Snapshot details;
  details.host_id = args.target.on;
  auto client = TAVRIN_TRY_VALUE(connect_runtime_by_deadline(context, budget, details));
  auto target = target_host(args.target.on, context);
  if (target) {
    request.host_id = target;
    request.client_operation_id = core::Uuid::new_v4();
  }
  auto body = TAVRIN_TRY_VALUE(prepare_create_body(request, owner));
  auto progress = WaitProgress::create(target);
  auto deadline =
      TAVRIN_TRY_VALUE(command_deadline_instant(context.start, budget, progress->snapshot_for_timeout()));
  auto timing = timing_of(context, budget, args.wait.wait, deadline);
  return run_or_race(context, client, *progress, args.wait.wait, deadline, "worker.start",
                     [&] { return create_worker(client, *progress, timing, body, target); });
}

Result<CommandOutput, CliError> run_worker_show(const WorkerShowArgs& args, CommandContext& context) {
  TAVRIN_TRY(require_non_blank("worker session ID", args.id));
  TAVRIN_TRY(check_host_id(args.target.on));
  auto client = TAVRIN_TRY_VALUE(connect_runtime(context));
  auto target = target_host(args.target.on, context);
  auto progress = WaitProgress::create(target);
  if (auto id = preparse_session_uuid(args.id)) progress->set_session_id(*id);

  auto id = TAVRIN_TRY_VALUE(
      resolve_session_reference(args.id, target, std::nullopt, client, progress->snapshot()));
  progress->set_session_id(id);
  auto status = read_session_status(client, kReadRequestCap, id, target);
  if (!status) {
    if (status.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(
          cli_timeout_error("CLI deadline expired while reading worker status", progress->snapshot()));
    }
    return unexpected(CliError::from_runtime_error(status.error()));
  }
  progress->record_reply(*status);
  auto dispatches = TAVRIN_TRY_VALUE(
      post_read(client, "/orchestration/dispatches/list", {{"child_work_item_id", id.to_string()}},
                "CLI deadline expired while reading worker dispatches", *progress));
  return render_json_output({{"dispatches", std::move(dispatches)}, {"session", std::move(*status)}});
}

Result<CommandOutput, CliError> run_worker_read(const WorkerReadArgs& args, CommandContext& context) {
  if (args.target.on)
    return unexpected(CliError::usage("worker read is local-only and does not accept --on"));
  if (args.limit && *args.limit == 0) return unexpected(CliError::usage("--limit must be positive"));
  TAVRIN_TRY(require_non_blank("worker session ID", args.id));
  auto progress = WaitProgress::create(std::nullopt);
  if (auto id = preparse_session_uuid(args.id)) progress->set_session_id(*id);
  auto client = TAVRIN_TRY_VALUE(connect_runtime(context));
  auto id = TAVRIN_TRY_VALUE(
      resolve_session_reference(args.id, std::nullopt, std::nullopt, client, progress->snapshot()));
  progress->set_session_id(id);
  SessionEventsRequest request{id, args.before_offset, args.limit};
  auto data = TAVRIN_TRY_VALUE(post_read(client, "/assistant/sessions/events", encode_events_request(request),
                                         "CLI deadline expired while reading worker events", *progress));
  return render_json_output(std::move(data));
}

Result<CommandOutput, CliError> run_worker_stop(const WorkerStopArgs& args, CommandContext& context) {
  SessionStopArgs stop;
  stop.id = args.id;
  stop.format = "json";
  stop.offline = false;
  stop.target = args.target;
  stop.wait = args.wait;
  return run_session_stop(stop, context);
}

Result<CommandOutput, CliError> run_worker_retry(const WorkerRetryArgs& args, CommandContext& context) {
  if (args.target.on)
    return unexpected(CliError::usage("worker retry is local-only and does not accept --on"));
  auto source = TAVRIN_TRY_VALUE(parse_uuid_arg("worker session ID", args.id));
  std::optional<core::Uuid> owner;
  if (args.owner) owner = TAVRIN_TRY_VALUE(parse_uuid_arg("owner work item ID", *args.owner));
  auto budget = TAVRIN_TRY_VALUE(command_budget_from_args(args.wait.timeout, args.wait.wait));

  WaitProgress::Snapshot details;
  details.session_id = source;
  auto client = TAVRIN_TRY_VALUE(connect_runtime_by_deadline(context, budget, details));
  auto progress = WaitProgress::create(std::nullopt);
  progress->set_session_id(source);
  auto deadline =
      TAVRIN_TRY_VALUE(command_deadline_instant(context.start, budget, progress->snapshot_for_timeout()));
  auto timing = timing_of(context, budget, args.wait.wait, deadline);
  return run_or_race(context, client, *progress, args.wait.wait, deadline, "worker.retry",
                     [&] { return retry_worker(client, *progress, timing, source, args.stop_prior, owner); });
}

Result<CommandOutput, CliError> worker_command(const ParsedCommand& parsed, CommandContext& context) {
  switch (parsed.command) {
    case Command::WorkerStart:
      return run_worker_start(parsed.worker_start, context);
    case Command::WorkerShow:
      return run_worker_show(parsed.worker_show, context);
    case Command::WorkerRead:
      return run_worker_read(parsed.worker_read, context);
    case Command::WorkerStop:
      return run_worker_stop(parsed.worker_stop, context);
    case Command::WorkerRetry:
      return run_worker_retry(parsed.worker_retry, context);
    default:
      return unexpected(CliError::failure("internal", "not a worker command"));
  }
}

}  // namespace tavrin::cli::commands
