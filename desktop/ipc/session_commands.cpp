#include "desktop/ipc/session_commands.hpp"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "desktop/ipc/command_args.hpp"
#include "desktop/ipc/session_command_routines.hpp"
#include "desktop/remote_control_service.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/cloud/session_settings_relay.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/host/telemetry_service.hpp"
#include "engine/host_ops/slash_commands.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/sessions/attachment_uploads.hpp"
#include "engine/sessions/event_field_chunk.hpp"
#include "engine/sessions/lifecycle_session_ops.hpp"
#include "engine/sessions/message_attachments.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/turn_completion.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_provenance.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/sessions/session_tasks.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::desktop::ipc {

namespace {

using engine::sessions::MessageInputs;
using nlohmann::json;

constexpr std::string_view kTarget = "tavrin::ipc::session_commands";

Result<std::optional<std::vector<core::AttachmentInput>>, CommandError> read_attachments_arg(
    std::string_view command, const json& args) {
  if (!args.is_object() || !args.contains("attachments") || args["attachments"].is_null())
    return std::optional<std::vector<core::AttachmentInput>>();
  auto read = deserialize_attachment_inputs(args["attachments"]);
  if (!read) return unexpected(invalid_arg(command, "attachments", read.error()));
  return std::optional(std::move(*read));
}

void capture(const AppState& state, std::string_view event, json properties) {
  if (state.telemetry) state.telemetry->capture_event(event, properties);
}

Result<engine::sessions::LifecycleSessionOps*, CommandError> session_ops(AppState& state) {
  if (!state.session_ops)
    return unexpected(CommandError::internal("session operations are not available in this build"));
  return state.session_ops.get();
}

Result<std::optional<std::uint64_t>, std::string> read_offset(const json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return unexpected(std::string("invalid type: expected a non-negative integer for `offset`"));
  return std::optional(value.get<std::uint64_t>());
}

// Stop and disconnect end the session and its delegated sessions the same
// way: through the host's registries and readers when it has session
// operations, else through the state's own registries.
Result<void, engine::sessions::SessionServiceError> disconnect(AppState& state, const core::Uuid& id) {
  engine::sessions::launch::McpRegistries registries = state.mcp;
  engine::sessions::DisconnectHooks hooks;
  hooks.sink = state.session_events;
  // Called under the work item's lock. Held permission requests are
  // withdrawn first (their agents get "cancelled" and the rows are written),
  // then whatever is still open in the log.
  hooks.cancel_pending = [permissions = state.permissions, context = state.context](
                             const core::Uuid& session, std::string_view reason, bool) {
    if (permissions) permissions->cancel_work_item_locked(session, reason);
    return engine::sessions::cancel_pending_prompts_in_log(*context, session, reason);
  };
  if (state.session_ops) {
    registries = state.session_ops->mcp_registries();
    hooks.reader_of = [lifecycle = state.session_ops->lifecycle()](const core::Uuid& session) {
      return lifecycle->reader(session);
    };
  }
  return engine::sessions::disconnect_session(*state.context, registries, id, {}, hooks);
}

// An upload request runs on the host of the session: this one when `hostId`
// is absent or empty, else through the relay on the named host.
Result<json, CommandError> route_upload_request(AppState& state, const std::optional<std::string>& host_id,
                                                std::string_view subtype, const json& params) {
  if (host_id && !host_id->empty())
    return RemoteControlService::remote_host_control(state, *host_id, subtype, params);
  if (!state.context || !state.context->attachment_uploads)
    return unexpected(CommandError::internal("attachment uploads are not available in this build"));
  auto reply =
      engine::sessions::handle_attachment_upload_request(*state.context->attachment_uploads, subtype, params);
  if (!reply) return unexpected(CommandError::internal(std::move(reply.error())));
  return std::move(*reply);
}

// A read-only session-data command runs its file work as one job; anything
// the job throws is reported as a failed job, as a lost blocking task would be.
template <class Body>
Result<json, CommandError> run_read_job(std::string_view command, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return unexpected(CommandError::internal(fmt::format("{} join error: {}", command, e.what())));
  }
}

json session_task_json(const engine::sessions::SessionTask& task) {
  return json{{"id", task.id},
              {"subject", task.subject},
              {"activeForm", task.active_form ? json(*task.active_form) : json(nullptr)},
              {"status", std::string(engine::sessions::task_status_word(task.status))},
              {"order", task.order}};
}

}  // namespace

Result<core::Uuid, CommandError> parse_work_item_id(const std::string& work_item_id) {
  auto id = core::Uuid::parse(work_item_id);
  if (!id) return unexpected(CommandError::validation("work_item_id", "Invalid UUID format"));
  return *id;
}

Result<std::optional<std::vector<core::ContextItem>>, CommandError> read_context_arg(std::string_view command,
                                                                                     const json& args) {
  if (!args.is_object() || !args.contains("context") || args["context"].is_null())
    return std::optional<std::vector<core::ContextItem>>();
  auto read = core::read_json_value<std::vector<core::ContextItem>>(args["context"]);
  if (!read) return unexpected(invalid_arg(command, "context", read.error().display()));
  return std::optional(std::move(*read));
}

Result<std::vector<core::AttachmentInput>, std::string> deserialize_attachment_inputs(const json& value) {
  if (!value.is_array()) return unexpected(std::string("invalid type: expected a sequence"));
  std::vector<core::AttachmentInput> inputs;
  for (const auto& element : value) {
    if (!element.is_object()) return unexpected(std::string("invalid type: expected struct AttachmentInput"));
    core::AttachmentInput input;
    auto text = [&](const char* key, auto& out) -> Result<void, std::string> {
      if (!element.contains(key) || element[key].is_null()) return {};
      if (!element[key].is_string())
        return unexpected(fmt::format("invalid type for `{}`: expected a string", key));
      out = element[key].get<std::string>();
      return {};
    };
    for (const char* required : {"path", "name"}) {
      if (!element.contains(required) || !element[required].is_string())
        return unexpected(fmt::format("missing field `{}`", required));
    }
    input.path = element["path"].get<std::string>();
    input.name = element["name"].get<std::string>();
    std::optional<std::string> type;
    TAVRIN_TRY(text("type", type));
    input.type = type == "image" ? core::AttachmentType::Image : core::AttachmentType::File;
    TAVRIN_TRY(text("imageData", input.image_data));
    TAVRIN_TRY(text("mediaType", input.media_type));
    TAVRIN_TRY(text("uploadId", input.upload_id));
    if (element.contains("offset")) input.offset = TAVRIN_TRY_VALUE(read_offset(element["offset"]));
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::optional<core::JsonMap> build_sender_metadata(const AppState& state) {
  core::JsonMap metadata;
  if (auto profile = state.profile ? state.profile->get() : std::nullopt) {
    metadata.emplace("sender_id", json(profile->id));
    if (auto name = profile->name ? profile->name : profile->email)
      metadata.emplace("sender_name", json(*name));
  } else {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host) == 0 && host[0] != '\0' && core::to_utf8_lossy(host) == host)
      metadata.emplace("sender_name", json(std::string(host)));
  }
  if (metadata.empty()) return std::nullopt;
  metadata.emplace("sender_type", json("user"));
  return metadata;
}

namespace {

// The entries and modes a prompt carries: `attachments`, `context`,
// `permissionMode`, `collaborationMode`, `reasoningEffort`.
Result<MessageInputs, CommandError> read_message_inputs(std::string_view command, const json& args) {
  MessageInputs inputs;
  inputs.attachments = TAVRIN_TRY_VALUE(read_attachments_arg(command, args));
  inputs.context_items = TAVRIN_TRY_VALUE(read_context_arg(command, args));
  inputs.permission_mode = TAVRIN_TRY_VALUE(optional_text(command, args, "permissionMode"));
  inputs.collaboration_mode = TAVRIN_TRY_VALUE(optional_text(command, args, "collaborationMode"));
  inputs.reasoning_effort = TAVRIN_TRY_VALUE(optional_text(command, args, "reasoningEffort"));
  return inputs;
}

}  // namespace

Result<json, CommandError> start_session(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "start_session";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  std::string prompt = TAVRIN_TRY_VALUE(required_text(kCommand, args, "prompt"));
  MessageInputs inputs = TAVRIN_TRY_VALUE(read_message_inputs(kCommand, args));
  auto model = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "model"));
  auto account = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "harnessAccountId"));
  log::info(kTarget, "start_session called for work_item_id={}, reasoning_effort={}, model={}",
            core::rust_debug_string(text_id.substr(0, 64)), core::optional_text(inputs.reasoning_effort),
            core::optional_text(model));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  const bool has_attachments = inputs.attachments && !inputs.attachments->empty();
  if (core::trim(prompt).empty() && !has_attachments)
    return unexpected(CommandError::validation("prompt", "Initial prompt cannot be empty"));
  if (inputs.attachments)
    inputs.attachments = engine::sessions::attachments_from_input(std::move(*inputs.attachments));
  inputs.sender_metadata = build_sender_metadata(state);
  auto* ops = TAVRIN_TRY_VALUE(session_ops(state));
  auto started = ops->start(id, std::move(prompt), std::move(inputs), std::move(model), std::move(account));
  if (!started) return unexpected(CommandError::from_session_error(started.error()));
  return json(nullptr);
}

Result<json, CommandError> send_message(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "send_message";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  std::string text = TAVRIN_TRY_VALUE(required_text(kCommand, args, "text"));
  MessageInputs inputs = TAVRIN_TRY_VALUE(read_message_inputs(kCommand, args));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  const bool has_attachments = inputs.attachments && !inputs.attachments->empty();
  if (core::trim(text).empty() && !has_attachments)
    return unexpected(CommandError::validation("text", "Message text cannot be empty"));
  inputs.sender_metadata = build_sender_metadata(state);
  if (inputs.attachments)
    inputs.attachments = engine::sessions::attachments_from_input(std::move(*inputs.attachments));
  auto* ops = TAVRIN_TRY_VALUE(session_ops(state));
  auto sent = ops->service().send_message(id, std::move(text), std::move(inputs), *ops);
  if (!sent) return unexpected(CommandError::from_session_error(sent.error()));
  capture(state, "session_prompt_sent", {{"session_id", text_id}, {"has_attachments", has_attachments}});
  return json(nullptr);
}

Result<json, CommandError> steer_session(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "steer_session";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  std::string text = TAVRIN_TRY_VALUE(required_text(kCommand, args, "text"));
  auto attachments = TAVRIN_TRY_VALUE(read_attachments_arg(kCommand, args));
  auto context_items = TAVRIN_TRY_VALUE(read_context_arg(kCommand, args));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  const bool has_attachments = attachments && !attachments->empty();
  if (core::trim(text).empty() && !has_attachments)
    return unexpected(CommandError::validation("text", "Steer text cannot be empty"));
  auto sender = build_sender_metadata(state);
  std::vector<core::AttachmentInput> converted =
      engine::sessions::attachments_from_input(attachments.value_or(std::vector<core::AttachmentInput>{}));
  auto* ops = TAVRIN_TRY_VALUE(session_ops(state));
  auto steered = ops->service().steer(id, std::move(text), std::move(converted), std::move(context_items),
                                      std::move(sender));
  if (!steered) {
    const engine::sessions::SteerError& error = steered.error();
    switch (error.kind) {
      case engine::sessions::SteerError::Kind::SessionNotActive:
        return unexpected(CommandError::agent_error(
            "unknown", "steer_not_active",
            "Session is not active; steering requires a running or waiting session"));
      case engine::sessions::SteerError::Kind::Unsupported:
        return unexpected(CommandError::agent_error("unknown", "steer_unsupported", error.message));
      case engine::sessions::SteerError::Kind::Failed:
        return unexpected(CommandError::agent_error("unknown", "steer_failed", error.error.display()));
    }
  }
  capture(state, "session_prompt_sent",
          {{"session_id", text_id}, {"steer", true}, {"has_attachments", has_attachments}});
  return json(nullptr);
}

Result<json, CommandError> interrupt_session(AppState& state, const json& args) {
  const std::string text_id = TAVRIN_TRY_VALUE(required_text("interrupt_session", args, "workItemId"));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  auto* ops = TAVRIN_TRY_VALUE(session_ops(state));
  auto interrupted = ops->service().interrupt_session(id);
  if (!interrupted) return unexpected(CommandError::from_session_error(interrupted.error()));
  capture(state, "session_interrupted", {{"session_id", text_id}});
  return json(nullptr);
}

Result<json, CommandError> stop_session(AppState& state, const json& args) {
  const std::string text_id = TAVRIN_TRY_VALUE(required_text("stop_session", args, "workItemId"));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  auto stopped = disconnect(state, id);
  if (!stopped) return unexpected(CommandError::from_session_error(stopped.error()));
  capture(state, "session_stopped", {{"session_id", text_id}});
  return json(nullptr);
}

CommandError command_error_of(const engine::prompts::PromptResponseError& error, const std::string& prompt_id,
                              const std::string& work_item_id) {
  using Kind = engine::prompts::PromptResponseError::Kind;
  switch (error.kind) {
    case Kind::PromptNotFound:
      return CommandError::not_found("permission_request", prompt_id);
    case Kind::WorkItemNotFound:
      return CommandError::not_found("work_item", work_item_id);
    case Kind::Rejected:
      return CommandError::mcp_error(error.refusal_code, error.message);
    case Kind::AdapterFailed:
    case Kind::PersistFailed:
      break;
  }
  return CommandError::internal(error.display());
}

Result<json, CommandError> respond_permission(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "respond_permission";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  const std::string permission_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "permissionId"));
  const std::string action_word = TAVRIN_TRY_VALUE(required_text(kCommand, args, "action"));
  engine::prompts::ResolveOptions options;
  options.resolved_by.id = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "resolvedById"));
  options.resolved_by.name = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "resolvedByName"));
  options.events = state.session_events.get();
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  std::optional<engine::prompts::PermissionAction> action;
  for (const auto& [value, name] : enum_names(engine::prompts::PermissionAction{})) {
    if (name == action_word) action = value;
  }
  if (!action)
    return unexpected(CommandError::validation(
        "action", fmt::format("Invalid action: {}. Expected approve, deny, or always_allow", action_word)));
  // Only a prompt of the named session is answered.
  if (!state.permissions) return unexpected(CommandError::not_found("permission_request", permission_id));
  auto resolved = state.permissions->resolve(id, permission_id, *action, options);
  if (!resolved) return unexpected(command_error_of(resolved.error(), permission_id, text_id));
  return json(nullptr);
}

Result<json, CommandError> respond_question(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "respond_question";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  const std::string question_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "questionId"));
  std::string answer = TAVRIN_TRY_VALUE(required_text(kCommand, args, "answer"));
  engine::prompts::AnswerOptions options;
  options.resolved_by.id = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "resolvedById"));
  options.resolved_by.name = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "resolvedByName"));
  options.events = state.session_events.get();
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  // Only a question of the named session is answered.
  if (!state.questions) return unexpected(CommandError::not_found("permission_request", question_id));
  auto answered = state.questions->answer(id, question_id, std::move(answer), options);
  if (!answered) return unexpected(command_error_of(answered.error(), question_id, text_id));
  return json(nullptr);
}

Result<json, CommandError> resume_session(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "resume_session";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  std::optional<std::string> prompt = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "prompt"));
  MessageInputs inputs;
  inputs.permission_mode = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "permissionMode"));
  inputs.collaboration_mode = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "collaborationMode"));
  inputs.reasoning_effort = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "reasoningEffort"));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  auto* ops = TAVRIN_TRY_VALUE(session_ops(state));
  auto resumed = ops->resume(id, std::move(prompt), std::move(inputs));
  if (!resumed) return unexpected(CommandError::from_session_error(resumed.error()));
  capture(state, "session_resumed", {{"session_id", text_id}});
  return json(nullptr);
}

Result<json, CommandError> resume_paused_session(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "resume_paused_session";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  engine::AppContext& ctx = *state.context;
  auto refuse = [&](std::string current, std::string message) {
    return unexpected(CommandError::from_session_error(engine::sessions::SessionServiceError::invalid_state(
        std::move(current), std::string(kCommand), std::move(message))));
  };

  // Held to the end: a pause, a send or the reader's status update of the
  // same session waits for this resume.
  core::LockGuard item_lock = ctx.work_items->lock_item(id);
  auto loaded = ctx.work_items->load(id);
  if (!loaded)
    return unexpected(CommandError::from_session_error(
        engine::sessions::SessionServiceError::from_core_error(loaded.error())));
  core::WorkItemFull item = std::move(*loaded);
  if (item.status != core::WorkItemStatus::Paused)
    return refuse(std::string(core::status_title(item.status)), "Can only resume a Paused session");

  std::shared_ptr<adapters::ManagedProcess> process;
  std::shared_ptr<engine::sessions::LiveProcessSlots> slots;
  ctx.process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
    auto it = registry.processes.find(id);
    if (it == registry.processes.end()) return;
    process = it->second.state->process;
    slots = it->second.slots;
  });
  if (!process) return refuse("no_process", "No active process for this session");

  // The pause stopped the agent's whole group; the group continues together.
  if (auto sent = process->child().signal_group(SIGCONT); !sent)
    return unexpected(CommandError::from_session_error(engine::sessions::SessionServiceError::agent(
        "", "sigcont_failed",
        fmt::format("Failed to send SIGCONT to process group {}: {}", process->pid(),
                    sent.error().display()))));

  const bool completed_while_paused = slots->turn_completed_while_paused.exchange(false);
  const core::WorkItemStatus next = completed_while_paused || turn_completed_while_paused(item)
                                        ? core::WorkItemStatus::Ready
                                        : core::WorkItemStatus::Running;
  engine::sessions::reader::set_turn_completed_while_paused(item, false);

  std::shared_ptr<engine::assistants::AssistantWakeService> wake = ctx.assistant_wake.get();
  std::optional<engine::assistants::AssistantWakeContext> woken;
  if (wake) woken = wake->note_session_status_change(id);
  item.status = next;
  item.last_active_at = core::now();
  ctx.persist_work_item(item);
  if (wake && woken) wake->on_session_turn_event(*woken);
  if (ctx.dispatcher) (void)ctx.dispatcher->dispatch(engine::WorkItemUpdated{item});
  if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
  log::info(kTarget, "Resumed paused session {} as {}", text_id, core::status_title(next));
  return json(nullptr);
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Published for a session whose values were never recorded.
constexpr std::string_view kDefaultPermissionMode = "default";
constexpr std::string_view kDefaultReasoningEffort = "xhigh";

engine::sessions::SessionService session_service(AppState& state) {
  engine::sessions::SessionServiceHooks hooks;
  hooks.mcp = state.mcp;
  return engine::sessions::SessionService(state.context, std::move(hooks));
}

Result<json, CommandError> null_or_error(const Result<void, engine::sessions::SessionServiceError>& outcome) {
  if (!outcome) return unexpected(CommandError::from_session_error(outcome.error()));
  return json(nullptr);
}

ordered_json slash_commands_json(const std::filesystem::path& working_dir) {
  ordered_json commands = ordered_json::array();
  for (const auto& command : engine::host_ops::discover_slash_commands_in_dir(
           working_dir, engine::host_ops::home_from_environment())) {
    ordered_json entry = ordered_json::object();
    entry["name"] = command.name;
    entry["description"] = command.description ? ordered_json(*command.description) : ordered_json(nullptr);
    commands.push_back(std::move(entry));
  }
  return commands;
}

}  // namespace

Result<json, CommandError> disconnect_session_command(AppState& state, const std::string& work_item_id) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  return null_or_error(disconnect(state, *id));
}

Result<json, CommandError> set_reasoning_effort(AppState& state, const std::string& work_item_id,
                                                const std::string& reasoning_effort) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  // Without the reader's handle the effort change waits on the agent process itself.
  session_service(state).set_reasoning_effort(*id, reasoning_effort);
  return json(nullptr);
}

Result<json, CommandError> set_model(AppState& state, const std::string& work_item_id,
                                     const std::optional<std::string>& model) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  return null_or_error(session_service(state).set_model(*id, model));
}

Result<json, CommandError> set_collaboration_mode(AppState& state, const std::string& work_item_id,
                                                  const std::string& mode) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  return null_or_error(session_service(state).set_collaboration_mode(*id, mode));
}

Result<json, CommandError> set_permission_mode(AppState& state, const std::string& work_item_id,
                                               const std::string& mode) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  return null_or_error(session_service(state).set_permission_mode(*id, mode));
}

Result<json, CommandError> set_max_thinking_tokens(AppState& state, const std::string& work_item_id,
                                                   std::optional<std::uint32_t> max_thinking_tokens) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  engine::AppContext& ctx = *state.context;
  auto live = ctx.process_manager->get(*id);
  if (!live)
    return unexpected(CommandError::invalid_state("no_process", "set_max_thinking_tokens",
                                                  "No active process for this session"));
  // The registry is not held while the agent is asked, only the process's input.
  Result<void, adapters::AdapterError> set =
      unexpected(adapters::AdapterError::unsupported("set_thinking_budget"));
  if (live->adapter) {
    core::LockGuard io = live->state->lock->lock();
    set = live->adapter->set_thinking_budget(max_thinking_tokens);
  }
  if (!set)
    return unexpected(
        CommandError::agent_error(live->agent_id, "control_request_failed",
                                  "Failed to set max thinking tokens: " + set.error().display()));

  const bool thinking = max_thinking_tokens.has_value();
  engine::cloud::SessionSettingsSnapshot snapshot;
  snapshot.session_id = id->to_string();
  snapshot.agent_id = live->agent_id;
  snapshot.thinking_enabled = thinking;
  const bool still_live =
      ctx.process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
        auto it = registry.processes.find(*id);
        if (it == registry.processes.end()) return false;
        it->second.thinking_enabled = thinking;
        snapshot.permission_mode = it->second.permission_mode;
        snapshot.current_model = it->second.model;
        snapshot.reasoning_effort = it->second.reasoning_effort;
        return true;
      });
  if (!still_live) {
    snapshot.permission_mode = kDefaultPermissionMode;
    snapshot.reasoning_effort = kDefaultReasoningEffort;
    if (auto item = ctx.work_items->load(*id)) {
      snapshot.permission_mode = item->permission_mode.value_or(std::string(kDefaultPermissionMode));
      snapshot.reasoning_effort = item->reasoning_effort.value_or(std::string(kDefaultReasoningEffort));
      snapshot.current_model = item->current_model;
    }
  }
  engine::sessions::publish_session_settings(ctx, snapshot);
  return json(nullptr);
}

Result<ordered_json, CommandError> get_available_modes(AppState& state, const std::string& work_item_id) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  ordered_json modes = ordered_json::array();
  state.context->process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
    auto it = registry.processes.find(*id);
    if (it == registry.processes.end()) return;
    if (auto reported = it->second.slots->mode_state.get()) {
      for (const auto& mode : reported->available_modes) modes.push_back(core::to_ordered_json(mode));
      return;
    }
    if (!it->second.adapter) return;
    for (const auto& mode : it->second.adapter->permission_modes())
      modes.push_back(core::to_ordered_json(adapters::ModeInfo{mode, mode, std::nullopt}));
  });
  return modes;
}

Result<ordered_json, CommandError> discover_slash_commands(AppState& state, const std::string& work_item_id) {
  auto id = core::Uuid::parse(work_item_id);
  if (!id)
    return unexpected(CommandError::validation("work_item_id", "Invalid UUID: " + id.error().display()));
  auto item = state.context->work_items->load(*id);
  if (!item)
    return unexpected(CommandError::not_found("work_item", work_item_id + ": " + item.error().display()));
  return slash_commands_json(item->working_directory);
}

Result<ordered_json, CommandError> discover_slash_commands_for_dir(const std::string& working_dir) {
  if (core::trim(working_dir).empty())
    return unexpected(CommandError::validation("working_dir", "working_dir cannot be empty"));
  return slash_commands_json(working_dir);
}

Result<json, CommandError> session_upload_attachment(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "session_upload_attachment";
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  const auto host_id = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "hostId"));
  const auto session_id = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "sessionId"));
  std::string upload_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "uploadId"));
  std::string filename = TAVRIN_TRY_VALUE(required_text(kCommand, args, "filename"));
  std::string kind = TAVRIN_TRY_VALUE(required_text(kCommand, args, "kind"));
  auto media_type = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "mediaType"));
  const std::uint64_t total_size = TAVRIN_TRY_VALUE(
      required_unsigned(kCommand, args, "totalSize", std::numeric_limits<std::uint64_t>::max()));
  const std::uint64_t chunk_index = TAVRIN_TRY_VALUE(required_unsigned(kCommand, args, "chunkIndex", kU32));
  const std::uint64_t chunk_count = TAVRIN_TRY_VALUE(required_unsigned(kCommand, args, "chunkCount", kU32));
  std::string data = TAVRIN_TRY_VALUE(required_text(kCommand, args, "data"));

  json params = json::object();
  if (session_id && !session_id->empty()) params["session_id"] = *session_id;
  params["upload_id"] = std::move(upload_id);
  params["filename"] = std::move(filename);
  params["kind"] = std::move(kind);
  if (media_type) params["media_type"] = std::move(*media_type);
  params["total_size"] = total_size;
  params["chunk_index"] = chunk_index;
  params["chunk_count"] = chunk_count;
  params["data"] = std::move(data);
  return route_upload_request(state, host_id, kCommand, params);
}

Result<json, CommandError> session_upload_cancel(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "session_upload_cancel";
  const auto host_id = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "hostId"));
  std::string upload_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "uploadId"));
  return route_upload_request(state, host_id, kCommand, json{{"upload_id", std::move(upload_id)}});
}

Result<json, CommandError> get_session_tasks(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "get_session_tasks";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  auto resolved = engine::sessions::resolve_session_provenance(*state.context, id);
  if (!resolved)
    return unexpected(CommandError::from_session_error(
        engine::sessions::SessionServiceError::from_core_error(resolved.error())));
  const auto& [item, family] = *resolved;
  if (std::holds_alternative<core::AutomatedKind>(item.kind))
    return unexpected(CommandError::not_found("session", id.to_string()));
  const std::optional<std::string> path = item.session_path();
  if (!path) return json{{"tasks", json::array()}, {"asOfSequence", 0}};
  return run_read_job(kCommand, [&]() -> Result<json, CommandError> {
    auto snapshot = engine::sessions::extract_session_tasks(*path, family);
    if (!snapshot)
      return unexpected(CommandError::internal("get_session_tasks: " + snapshot.error().display()));
    json tasks = json::array();
    for (const auto& task : snapshot->tasks) tasks.push_back(session_task_json(task));
    return json{{"tasks", std::move(tasks)}, {"asOfSequence", snapshot->as_of_sequence}};
  });
}

Result<json, CommandError> get_event_field(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "get_event_field";
  constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  const std::uint64_t sequence = TAVRIN_TRY_VALUE(required_unsigned(kCommand, args, "sequence", kU64));
  const std::string field = TAVRIN_TRY_VALUE(required_text(kCommand, args, "field"));
  const std::uint64_t offset = TAVRIN_TRY_VALUE(required_unsigned(kCommand, args, "offset", kU64));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  return run_read_job(kCommand, [&]() -> Result<json, CommandError> {
    // Only the named work item's own log is read; here a missing log is an error.
    auto location = TAVRIN_TRY_VALUE(resolve_session_log(*state.context, id, text_id));
    if (!location) return unexpected(CommandError::not_found("session", text_id));
    auto chunk = engine::sessions::read_event_field_chunk(location->path, sequence, field, offset);
    if (!chunk) return unexpected(CommandError::internal("get_event_field: " + chunk.error().code));
    return json{{"sequence", chunk->sequence},      {"field", chunk->field},
                {"offset", chunk->offset},          {"bytesReturned", chunk->bytes_returned},
                {"totalBytes", chunk->total_bytes}, {"data", std::move(chunk->data)},
                {"hasMore", chunk->has_more},       {"truncatedAtServer", chunk->truncated_at_server}};
  });
}

}  // namespace tavrin::desktop::ipc
