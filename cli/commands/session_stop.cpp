#include "cli/commands/session_stop.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "cli/commands/offline_stop.hpp"
#include "cli/commands/output_format.hpp"
#include "cli/commands/session_reads.hpp"
#include "cli/commands/wait_race.hpp"
#include "cli/connect.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::string_view kNotRunningMessage =
    "Local Tavrin runtime is not running. After shutting down the runtime and independently ensuring no "
    "orphaned "
    "agent remains, use --offline for saved-status recovery.";

std::string short_id(std::string_view id) {
  return std::string(id.substr(0, 8));
}

std::optional<Instant> request_deadline(const CommandContext& context, const CommandBudget& budget) {
  if (!budget.deadline_applies) return std::nullopt;
  return context.start + budget.budget;
}

// `status` of a reply's data as the previous status of a remote stop.
std::string remote_previous_status(const nlohmann::json& data) {
  if (!data.is_object()) return "unknown";
  if (auto it = data.find("previous_status"); it != data.end())
    return it->is_string() ? it->get<std::string>() : "unknown";
  if (auto it = data.find("status"); it != data.end() && it->is_string()) return it->get<std::string>();
  return "unknown";
}

Result<SessionStopResult, CliError> read_stop_result(const nlohmann::json& value) {
  auto text_member = [&](const char* key) -> Result<std::string, CliError> {
    auto it = value.is_object() ? value.find(key) : value.end();
    if (!value.is_object() || it == value.end()) {
      return unexpected(CliError::failure("serialization_error", fmt::format("missing field `{}`", key)));
    }
    if (!it->is_string()) {
      return unexpected(CliError::failure(
          "serialization_error", fmt::format("invalid type: {}, expected a string", it->type_name())));
    }
    return it->get<std::string>();
  };
  SessionStopResult result;
  result.id = TAVRIN_TRY_VALUE(text_member("id"));
  result.previous_status = TAVRIN_TRY_VALUE(text_member("previous_status"));
  result.new_status = TAVRIN_TRY_VALUE(text_member("new_status"));
  return result;
}

CommandOutput offline_output(const OfflineOutcome& outcome, OutputFormat format) {
  SessionStopResult result{outcome.id, outcome.previous_status, outcome.new_status};
  std::string text;
  if (format == OutputFormat::Text) {
    text = render_stop_text(result);
  } else {
    // The record's own member order, not key order.
    nlohmann::ordered_json ordered;
    ordered["id"] = result.id;
    ordered["previous_status"] = result.previous_status;
    ordered["new_status"] = result.new_status;
    text = ordered.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return CommandOutput{std::move(text), core::JsonValue(stop_result_value(result))};
}

Result<CommandOutput, CliError> live_output(nlohmann::json value, OutputFormat format) {
  auto result = TAVRIN_TRY_VALUE(read_stop_result(value));
  auto text = format == OutputFormat::Text ? render_stop_text(result) : to_pretty_json(value);
  return CommandOutput{std::move(text), core::JsonValue(std::move(value))};
}

}  // namespace

CliError unverified_stop_error(std::string text) {
  return CliError::from_runtime_error(RuntimeError::stop_unverified(std::move(text)));
}

nlohmann::json build_stop_request(const core::Uuid& session_id, const std::optional<std::string>& host_id) {
  nlohmann::json body = {{"work_item_id", session_id.to_string()}};
  if (host_id) body["host_id"] = *host_id;
  return body;
}

std::string render_stop_text(const SessionStopResult& result) {
  return fmt::format("Session {} transitioned from '{}' to '{}'.\n", short_id(result.id),
                     result.previous_status, result.new_status);
}

nlohmann::json stop_result_value(const SessionStopResult& result) {
  return {{"id", result.id}, {"new_status", result.new_status}, {"previous_status", result.previous_status}};
}

Result<nlohmann::json, CliError> stop_session_live(const RuntimeClient& client, std::string_view id_argument,
                                                   bool wait, const std::optional<std::string>& target_host,
                                                   const CommandBudget& budget, const CommandContext& context,
                                                   WaitProgress& progress) {
  auto deadline = request_deadline(context, budget);
  auto id = TAVRIN_TRY_VALUE(
      resolve_session_reference(id_argument, target_host, deadline, client, progress.snapshot_for_timeout()));
  progress.set_session_id(id);
  const auto id_text = id.to_string();
  auto limit = [&](std::chrono::nanoseconds cap) {
    return limit_before(deadline, cap, progress.snapshot_for_timeout());
  };

  nlohmann::json last_verification;
  SessionStopResult outcome;
  if (!target_host) {
    auto pre_limit = TAVRIN_TRY_VALUE(limit(kReadRequestCap));
    auto before = read_session_status(client, pre_limit, id, std::nullopt);
    if (!before) {
      if (before.error().kind == RuntimeError::Kind::Timeout) {
        return unexpected(
            cli_timeout_error("CLI deadline expired while reading pre-stop status", progress.snapshot()));
      }
      return unexpected(CliError::from_runtime_error(before.error()));
    }
    progress.record_reply(*before);
    auto previous = TAVRIN_TRY_VALUE(status_of_reply(*before));
    if (previous == "completed" || previous == "stopped") {
      return unexpected(
          CliError::failure(previous == "completed" ? "already_completed" : "already_stopped",
                            fmt::format("Session {} is already {}.", short_id(id_text), previous)));
    }

    auto stop_limit = TAVRIN_TRY_VALUE(limit(kMutationRequestCap));
    auto stopped = client.post(stop_limit, "/assistant/sessions/stop", build_stop_request(id, std::nullopt));
    if (!stopped) {
      return unexpected(wrap_stop_request_failure(stopped.error(), "stop request failed",
                                                  "CLI deadline expired during stop request", progress));
    }
    if (!stopped->is_object() || !stopped->contains("data")) {
      return unexpected(unverified_stop_error("stop request returned an invalid success envelope"));
    }

    auto verify_limit = TAVRIN_TRY_VALUE(limit(kReadRequestCap));
    auto after = read_session_status(client, verify_limit, id, std::nullopt);
    if (!after) {
      return unexpected(wrap_stop_request_failure(after.error(), "live status verification failed",
                                                  "CLI deadline expired during live stop verification",
                                                  progress));
    }
    progress.record_reply(*after);
    auto status = TAVRIN_TRY_VALUE(status_of_reply(*after));
    auto has_process = after->find("has_process");
    if (has_process == after->end() || !has_process->is_boolean()) {
      return unexpected(unverified_stop_error("live status lacks has_process"));
    }
    if (status != "stopped" || has_process->get<bool>()) {
      return unexpected(unverified_stop_error(
          fmt::format("live postcondition was status '{}' with has_process={} instead of stopped/false",
                      status, has_process->get<bool>() ? "true" : "false")));
    }

    auto saved = find_saved_session(storage_paths_for_root(context.root).work_items, id_text);
    if (!saved) return unexpected(unverified_stop_error(saved.error()));
    if (saved->id != id_text || saved->status != "stopped") {
      return unexpected(unverified_stop_error(
          fmt::format("durable session row did not persist stopped status for {}", id_text)));
    }
    outcome = {id_text, previous, "stopped"};
    last_verification = std::move(*after);
  } else {
    auto stop_limit = TAVRIN_TRY_VALUE(limit(kMutationRequestCap));
    auto stopped = client.post(stop_limit, "/assistant/sessions/stop", build_stop_request(id, target_host));
    if (!stopped) {
      return unexpected(wrap_stop_request_failure(stopped.error(), "remote stop request failed",
                                                  "CLI deadline expired during remote stop request",
                                                  progress));
    }
    auto data = TAVRIN_TRY_VALUE(take_reply_data(*stopped));
    progress.record_reply(data);

    auto verify_limit = TAVRIN_TRY_VALUE(limit(kReadRequestCap));
    auto after = read_session_status(client, verify_limit, id, target_host);
    if (!after) {
      return unexpected(wrap_stop_request_failure(after.error(), "remote status verification failed",
                                                  "CLI deadline expired during remote stop verification",
                                                  progress));
    }
    progress.record_reply(*after);
    auto status = TAVRIN_TRY_VALUE(status_of_reply(*after));
    if (status != "stopped") {
      return unexpected(unverified_stop_error(
          fmt::format("remote postcondition was status '{}' instead of stopped", status)));
    }
    outcome = {id_text, remote_previous_status(data), "stopped"};
    last_verification = std::move(*after);
  }

  auto value = stop_result_value(outcome);
  if (wait) {
    progress.record_reply(last_verification);
    TAVRIN_TRY(attach_wait_outcome(value, id, last_verification));
  }
  return value;
}

Result<CommandOutput, CliError> run_session_stop(const SessionStopArgs& args, CommandContext& context) {
  auto format = parse_output_format(args.format);
  if (!format) return unexpected(CliError::usage(format.error()));
  if (core::trim(args.id).empty()) return unexpected(CliError::usage("session ID prefix cannot be empty"));
  auto budget = TAVRIN_TRY_VALUE(command_budget_from_args(args.wait.timeout, args.wait.wait));
  TAVRIN_TRY(check_host_id(args.target.on));

  if (args.offline) {
    if (args.target.on || args.wait.wait || args.wait.timeout) {
      return unexpected(CliError::usage("--offline cannot be combined with --on, --wait, or --timeout"));
    }
    auto outcome = TAVRIN_TRY_VALUE(offline_stop(args.id, context));
    return offline_output(outcome, *format);
  }

  WaitProgress::Snapshot connect_details;
  connect_details.session_id = preparse_session_uuid(args.id);
  connect_details.host_id = args.target.on;
  auto client = connect_runtime_by_deadline(context, budget, connect_details);
  if (!client) {
    if (client.error().exit_class == exit_class::kNotRunning) {
      return unexpected(CliError{"runtime_not_running", std::string(kNotRunningMessage), std::nullopt,
                                 exit_class::kNotRunning});
    }
    return unexpected(std::move(client.error()));
  }

  auto on = TAVRIN_TRY_VALUE(check_host_id(args.target.on));
  std::optional<std::string> target;
  if (on && (!context.host_id || *on != *context.host_id)) target = on;
  auto progress = WaitProgress::create(target);
  auto deadline =
      TAVRIN_TRY_VALUE(command_deadline_instant(context.start, budget, progress->snapshot_for_timeout()));

  auto work = [&] {
    return stop_session_live(*client, args.id, args.wait.wait, target, budget, context, *progress);
  };
  auto value = args.wait.wait ? TAVRIN_TRY_VALUE(run_wait_race(context, "session.stop", *progress, deadline,
                                                               client->cancel_token(), work))
                              : TAVRIN_TRY_VALUE(work());
  return live_output(std::move(value), *format);
}

}  // namespace tavrin::cli::commands
