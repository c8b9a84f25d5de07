#include "cli/commands/session_requests.hpp"

#include <nlohmann/json.hpp>

#include "cli/commands/session_wait.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr auto kCreateCap = std::chrono::seconds(120);

void put(nlohmann::json& body, const char* key, const std::optional<std::string>& value) {
  if (value) body[key] = *value;
}

Result<nlohmann::json, CliError> mutate(const RuntimeClient& client, WaitProgress& progress,
                                        const RequestTiming& timing, const MutationTarget& target,
                                        std::string_view route, nlohmann::json body) {
  auto id = TAVRIN_TRY_VALUE(resolve_session_reference(target.reference, target.host_id,
                                                       timing.command_deadline, client, progress.snapshot()));
  progress.set_session_id(id);
  body["work_item_id"] = id.to_string();
  if (target.host_id) body["host_id"] = *target.host_id;

  auto details = progress.snapshot();
  auto limit = TAVRIN_TRY_VALUE(limit_before(timing.command_deadline, target.cap, details));
  auto reply = client.post(limit, route, body);
  if (!reply) {
    if (reply.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(
          cli_timeout_error("CLI deadline expired during session mutation", progress.snapshot()));
    }
    return unexpected(CliError::from_runtime_error(reply.error()));
  }
  auto data = TAVRIN_TRY_VALUE(take_reply_data(*reply));
  if (!timing.wait) return data;
  return wait_and_attach(client, progress, timing.wait_deadline, id, target.host_id, std::move(data));
}

}  // namespace

Result<nlohmann::json, CliError> encode_create_request(const SessionCreateRequest& request) {
  nlohmann::json body = {{"agent_id", request.agent_id}, {"auto_worktree", request.auto_worktree}};
  put(body, "project_id", request.project_id);
  put(body, "name", request.name);
  put(body, "working_directory", request.working_directory);
  put(body, "prompt", request.prompt);
  put(body, "model", request.model);
  put(body, "permission_mode", request.permission_mode);
  put(body, "reasoning_effort", request.reasoning_effort);
  put(body, "harness_account_id", request.harness_account_id);
  put(body, "task_id", request.task_id);
  put(body, "run_id", request.run_id);
  if (request.retry_of_session_id) body["retry_of_session_id"] = request.retry_of_session_id->to_string();
  if (request.retry_stop_prior) body["retry_stop_prior"] = *request.retry_stop_prior;
  if (request.caller) {
    nlohmann::json caller = {{"session_id", request.caller->session_id.to_string()}};
    if (request.caller->assistant_id) caller["assistant_id"] = *request.caller->assistant_id;
    body["caller"] = std::move(caller);
  }
  put(body, "host_id", request.host_id);
  if (request.client_operation_id) body["client_operation_id"] = request.client_operation_id->to_string();
  return body;
}

Result<nlohmann::json, CliError> prepare_create_body(const SessionCreateRequest& request,
                                                     const std::optional<core::Uuid>& owner) {
  auto body = TAVRIN_TRY_VALUE(encode_create_request(request));
  if (!request.auto_worktree) body.erase("auto_worktree");
  if (owner) body["on_behalf_of_work_item_id"] = owner->to_string();
  return body;
}

Result<nlohmann::json, CliError> wait_and_attach(const RuntimeClient& client, WaitProgress& progress,
                                                 Instant wait_deadline, const core::Uuid& session_id,
                                                 const std::optional<std::string>& host_id,
                                                 nlohmann::json data) {
  auto settled = TAVRIN_TRY_VALUE(wait_for_session(wait_deadline, client, progress, session_id, host_id));
  TAVRIN_TRY(attach_wait_outcome(data, session_id, settled));
  return data;
}

Result<nlohmann::json, CliError> send_message_request(const RuntimeClient& client, WaitProgress& progress,
                                                      const RequestTiming& timing,
                                                      const MutationTarget& target, std::string_view text,
                                                      const std::optional<std::string>& collaboration_mode) {
  nlohmann::json body = {{"text", text}};
  put(body, "collaboration_mode", collaboration_mode);
  return mutate(client, progress, timing, target, "/assistant/sessions/send-message", std::move(body));
}

Result<nlohmann::json, CliError> steer_request(const RuntimeClient& client, WaitProgress& progress,
                                               const RequestTiming& timing, const MutationTarget& target,
                                               std::string_view text) {
  return mutate(client, progress, timing, target, "/assistant/sessions/steer", {{"text", text}});
}

Result<nlohmann::json, CliError> interrupt_request(const RuntimeClient& client, WaitProgress& progress,
                                                   const RequestTiming& timing,
                                                   const MutationTarget& target) {
  return mutate(client, progress, timing, target, "/assistant/sessions/interrupt", nlohmann::json::object());
}

Result<nlohmann::json, CliError> create_session_request(const RuntimeClient& client, WaitProgress& progress,
                                                        const RequestTiming& timing,
                                                        const nlohmann::json& body,
                                                        const std::optional<std::string>& host_id,
                                                        const CreateTexts& texts) {
  auto details = progress.snapshot();
  auto limit = TAVRIN_TRY_VALUE(limit_before(timing.command_deadline, kCreateCap, details));
  auto reply = client.post(limit, "/assistant/sessions/create", body);
  if (!reply) {
    if (reply.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(cli_timeout_error(std::string(texts.timeout), progress.snapshot()));
    }
    return unexpected(CliError::from_runtime_error(reply.error()));
  }
  auto data = TAVRIN_TRY_VALUE(take_reply_data(*reply));
  auto id_member = data.is_object() ? data.find("work_item_id") : data.end();
  if (!data.is_object() || id_member == data.end() || !id_member->is_string()) {
    return unexpected(invalid_response_error(std::string(texts.lacks_id)));
  }
  auto id = TAVRIN_TRY_VALUE(parse_uuid_arg(texts.id_label, id_member->get_ref<const std::string&>()));
  progress.set_session_id(id);
  if (!timing.wait) return data;
  return wait_and_attach(client, progress, timing.wait_deadline, id, host_id, std::move(data));
}

}  // namespace tavrin::cli::commands
