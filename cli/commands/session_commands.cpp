#include "cli/commands/session_commands.hpp"

#include <nlohmann/json.hpp>

#include "cli/commands/command_budget.hpp"
#include "cli/commands/session_list.hpp"
#include "cli/commands/session_reads.hpp"
#include "cli/commands/session_requests.hpp"
#include "cli/commands/session_stop.hpp"
#include "cli/commands/session_wait.hpp"
#include "cli/commands/wait_race.hpp"
#include "cli/connect.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr auto kEventsLimit = std::chrono::seconds(30);

// What the common preparation leaves for the subcommand's work.
struct Prepared {
  RuntimeClient client;
  std::optional<std::string> target;
  std::shared_ptr<WaitProgress> progress;
  CommandBudget budget;
  RequestTiming timing;
};

// Steps shared by start, send, steer, interrupt and status, after their own
// argument checks: budget, `--on`, connect within the budget, the target host
// (the engine's own id counts as local), progress record, deadline.
Result<Prepared, CliError> prepare(CommandContext& context, const SessionTargetArgs& target_args,
                                   const SessionWaitArgs& wait_args,
                                   std::optional<std::string_view> id_argument) {
  auto budget = TAVRIN_TRY_VALUE(command_budget_from_args(wait_args.timeout, wait_args.wait));
  TAVRIN_TRY(check_host_id(target_args.on));
  WaitProgress::Snapshot connect_details;
  connect_details.host_id = target_args.on;
  if (id_argument) connect_details.session_id = preparse_session_uuid(*id_argument);
  auto client = TAVRIN_TRY_VALUE(connect_runtime_by_deadline(context, budget, connect_details));

  auto on = TAVRIN_TRY_VALUE(check_host_id(target_args.on));
  std::optional<std::string> target;
  if (on && (!context.host_id || *on != *context.host_id)) target = std::move(on);
  auto progress = WaitProgress::create(target);
  auto deadline =
      TAVRIN_TRY_VALUE(command_deadline_instant(context.start, budget, progress->snapshot_for_timeout()));
  RequestTiming timing;
  if (budget.deadline_applies) timing.command_deadline = context.start + budget.budget;
  timing.wait = wait_args.wait;
  timing.wait_deadline = deadline;
  return Prepared{std::move(client), std::move(target), std::move(progress), budget, timing};
}

// Runs the work directly, or inside the wait race under `--wait`.
Result<CommandOutput, CliError> run_work(const CommandContext& context, Prepared& prepared,
                                         std::string_view operation, const RaceWork& work) {
  auto value = prepared.timing.wait
                   ? run_wait_race(context, operation, *prepared.progress, prepared.timing.wait_deadline,
                                   prepared.client.cancel_token(), work)
                   : work();
  if (!value) return unexpected(std::move(value.error()));
  return render_json_output(std::move(*value));
}

}  // namespace

Result<std::optional<std::string>, CliError> optional_text_arg(const std::optional<std::string>& value,
                                                               std::string_view label) {
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(TAVRIN_TRY_VALUE(require_non_blank(label, *value)));
}

Result<std::optional<std::string>, CliError> require_task_id(const std::optional<std::string>& value) {
  return optional_text_arg(value, "task ID");
}

Result<std::optional<std::string>, CliError> require_project_id(const std::optional<std::string>& value) {
  return optional_text_arg(value, "project ID");
}

Result<std::string, CliError> require_session_id(std::string_view value) {
  return require_non_blank("session ID", value);
}

Result<CommandOutput, CliError> run_session_start(const SessionStartArgs& args, CommandContext& context) {
  SessionCreateRequest request;
  request.agent_id = TAVRIN_TRY_VALUE(require_non_blank("agent", args.agent));
  request.prompt = TAVRIN_TRY_VALUE(require_non_blank("prompt", args.prompt));
  if (args.retry_of_session_id) {
    request.retry_of_session_id =
        TAVRIN_TRY_VALUE(parse_uuid_arg("retry session ID", *args.retry_of_session_id));
  }
  if (!args.retry_of_session_id && !args.project) {
    return unexpected(CliError::usage("--project is required for a fresh session start"));
  }
  request.project_id = TAVRIN_TRY_VALUE(require_project_id(args.project));
  std::optional<core::Uuid> owner;
  if (args.owner) owner = TAVRIN_TRY_VALUE(parse_uuid_arg("owner work item ID", *args.owner));
  request.task_id = TAVRIN_TRY_VALUE(require_task_id(args.task_id));
  request.name = TAVRIN_TRY_VALUE(optional_text_arg(args.name, "name"));
  request.working_directory =
      TAVRIN_TRY_VALUE(optional_text_arg(args.working_directory, "working directory"));
  request.model = TAVRIN_TRY_VALUE(optional_text_arg(args.model, "model"));
  request.permission_mode = TAVRIN_TRY_VALUE(optional_text_arg(args.permission_mode, "permission mode"));
  request.reasoning_effort = TAVRIN_TRY_VALUE(optional_text_arg(args.reasoning_effort, "reasoning effort"));
  request.harness_account_id =
      TAVRIN_TRY_VALUE(optional_text_arg(args.harness_account_id, "harness account ID"));
  request.auto_worktree = args.auto_worktree;
  if (args.retry_stop_prior) request.retry_stop_prior = true;

  auto prepared = TAVRIN_TRY_VALUE(prepare(context, args.target, args.wait, std::nullopt));
  if (prepared.target) {
    request.host_id = prepared.target;
    request.client_operation_id = core::Uuid::new_v4();
  }
  auto body = TAVRIN_TRY_VALUE(prepare_create_body(request, owner));
  return run_work(context, prepared, "session.start", [&] {
    return create_session_request(prepared.client, *prepared.progress, prepared.timing, body,
                                  prepared.target);
  });
}

Result<CommandOutput, CliError> run_session_send(const SessionSendArgs& args, CommandContext& context) {
  TAVRIN_TRY(require_non_blank("text", args.text));
  TAVRIN_TRY(optional_text_arg(args.collaboration_mode, "collaboration mode"));
  TAVRIN_TRY(require_session_id(args.id));
  auto prepared = TAVRIN_TRY_VALUE(prepare(context, args.target, args.wait, args.id));
  return run_work(context, prepared, "session.send", [&] {
    return send_message_request(prepared.client, *prepared.progress, prepared.timing,
                                {args.id, prepared.target}, args.text, args.collaboration_mode);
  });
}

Result<CommandOutput, CliError> run_session_steer(const SessionSteerArgs& args, CommandContext& context) {
  TAVRIN_TRY(require_non_blank("text", args.text));
  TAVRIN_TRY(require_session_id(args.id));
  auto prepared = TAVRIN_TRY_VALUE(prepare(context, args.target, args.wait, args.id));
  return run_work(context, prepared, "session.steer", [&] {
    return steer_request(prepared.client, *prepared.progress, prepared.timing, {args.id, prepared.target},
                         args.text);
  });
}

Result<CommandOutput, CliError> run_session_interrupt(const SessionInterruptArgs& args,
                                                      CommandContext& context) {
  TAVRIN_TRY(require_session_id(args.id));
  auto prepared = TAVRIN_TRY_VALUE(prepare(context, args.target, args.wait, args.id));
  return run_work(context, prepared, "session.interrupt", [&] {
    return interrupt_request(prepared.client, *prepared.progress, prepared.timing,
                             {args.id, prepared.target});
  });
}

Result<CommandOutput, CliError> run_session_status(const SessionStatusArgs& args, CommandContext& context) {
  TAVRIN_TRY(require_session_id(args.id));
  auto prepared = TAVRIN_TRY_VALUE(prepare(context, args.target, args.wait, args.id));
  auto& progress = *prepared.progress;
  const auto& deadline = prepared.timing.command_deadline;
  auto resolve = [&]() -> Result<core::Uuid, CliError> {
    auto id = TAVRIN_TRY_VALUE(resolve_session_reference(args.id, prepared.target, deadline, prepared.client,
                                                         progress.snapshot_for_timeout()));
    progress.set_session_id(id);
    return id;
  };
  if (args.wait.wait) {
    return run_work(context, prepared, "session.status", [&]() -> Result<nlohmann::json, CliError> {
      auto id = TAVRIN_TRY_VALUE(resolve());
      return wait_for_session(prepared.timing.wait_deadline, prepared.client, progress, id, prepared.target);
    });
  }
  return run_work(context, prepared, "session.status", [&]() -> Result<nlohmann::json, CliError> {
    auto id = TAVRIN_TRY_VALUE(resolve());
    auto limit = TAVRIN_TRY_VALUE(limit_before(deadline, kReadRequestCap, progress.snapshot()));
    auto data = read_session_status(prepared.client, limit, id, prepared.target);
    if (!data) {
      if (data.error().kind == RuntimeError::Kind::Timeout) {
        return unexpected(
            cli_timeout_error("CLI deadline expired while reading session status", progress.snapshot()));
      }
      return unexpected(CliError::from_runtime_error(data.error()));
    }
    return std::move(*data);
  });
}

Result<CommandOutput, CliError> run_session_events(const SessionEventsArgs& args, CommandContext& context) {
  if (args.on) return unexpected(CliError::usage("session events are local-only and do not accept --on"));
  if (args.wait || args.timeout)
    return unexpected(CliError::usage("session events do not support --wait or --timeout"));
  if (args.limit && *args.limit == 0) return unexpected(CliError::usage("--limit must be positive"));
  TAVRIN_TRY(require_session_id(args.id));
  auto progress = WaitProgress::create(std::nullopt);
  if (auto id = preparse_session_uuid(args.id)) progress->set_session_id(*id);

  auto client = TAVRIN_TRY_VALUE(connect_runtime(context));
  auto id = TAVRIN_TRY_VALUE(
      resolve_session_prefix(args.id, kEventsLimit, client, progress->snapshot_for_timeout()));
  progress->set_session_id(id);
  SessionEventsRequest request{id, args.before_offset, args.limit};
  auto reply = client.post(kEventsLimit, "/assistant/sessions/events", encode_events_request(request));
  if (!reply) {
    if (reply.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(
          cli_timeout_error("CLI deadline expired while reading session events", progress->snapshot()));
    }
    return unexpected(CliError::from_runtime_error(reply.error()));
  }
  return render_json_output(TAVRIN_TRY_VALUE(take_reply_data(*reply)));
}

Result<CommandOutput, CliError> run_session_command(const ParsedCommand& parsed, CommandContext& context) {
  switch (parsed.command) {
    case Command::SessionList:
      return run_session_list(parsed.session_list, context);
    case Command::SessionStart:
      return run_session_start(parsed.session_start, context);
    case Command::SessionSend:
      return run_session_send(parsed.session_send, context);
    case Command::SessionSteer:
      return run_session_steer(parsed.session_steer, context);
    case Command::SessionInterrupt:
      return run_session_interrupt(parsed.session_interrupt, context);
    case Command::SessionStop:
      return run_session_stop(parsed.session_stop, context);
    case Command::SessionStatus:
      return run_session_status(parsed.session_status, context);
    case Command::SessionEvents:
      return run_session_events(parsed.session_events, context);
    default:
      return unexpected(CliError::failure("internal", "not a session command"));
  }
}

}  // namespace tavrin::cli::commands
