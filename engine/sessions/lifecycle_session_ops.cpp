#include "engine/sessions/lifecycle_session_ops.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/sessions/message_attachments.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

namespace {
using launch::LaunchIntent;
using launch::LaunchRequest;
}  // namespace

std::string debug_rendering(const SessionServiceError& error) {
  using Kind = SessionServiceError::Kind;
  auto q = [](const std::string& text) { return core::rust_debug_string(text); };
  switch (error.kind) {
    case Kind::NotFound:
      return fmt::format("NotFound {{ resource: {}, id: {} }}", q(error.resource), q(error.id));
    case Kind::Agent:
      return fmt::format("AgentError {{ agent_id: {}, code: {}, message: {} }}", q(error.agent_id),
                         q(error.agent_code), q(error.message));
    case Kind::Validation:
      return fmt::format("ValidationError {{ field: {}, message: {} }}", q(error.field), q(error.message));
    case Kind::InvalidState:
      return fmt::format("InvalidState {{ current_state: {}, attempted_action: {}, message: {} }}",
                         q(error.current), q(error.operation), q(error.message));
    case Kind::Internal:
      return fmt::format("Internal {{ message: {} }}", q(error.message));
  }
  return error.display();
}

LaunchKind relaunch_kind(const core::WorkItemFull& item) {
  if (std::holds_alternative<core::AssistantKind>(item.kind)) return LaunchKind::Fresh;
  const auto* agent = item.agent();
  return agent && agent->session_path ? LaunchKind::Relaunch : LaunchKind::Fresh;
}

LifecycleSessionOps::LifecycleSessionOps(std::shared_ptr<AppContext> ctx,
                                         launch::LifecycleServices lifecycle_services,
                                         SessionServiceHooks service_hooks,
                                         std::shared_ptr<launch::SessionEventSink> events,
                                         std::shared_ptr<launch::GitBaselineProbe> baseline)
    : ctx_(ctx),
      mcp_(lifecycle_services.mcp),
      lifecycle_(std::make_shared<launch::SessionLifecycle>(ctx, std::move(lifecycle_services))),
      events_(std::move(events)),
      baseline_(std::move(baseline)) {
  // The service asks the lifecycle for a process's reader unless told otherwise.
  if (!service_hooks.reader_of)
    service_hooks.reader_of = [lifecycle = std::weak_ptr(lifecycle_)](const core::Uuid& id) {
      auto held = lifecycle.lock();
      return held ? held->reader(id) : nullptr;
    };
  service_ = std::make_unique<SessionService>(std::move(ctx), std::move(service_hooks));
}

LaunchRequest LifecycleSessionOps::launch_request(LaunchKind kind, std::optional<std::string> prompt,
                                                  MessageInputs inputs, std::optional<std::string> model,
                                                  std::optional<std::string> harness_account_id) const {
  LaunchRequest request;
  switch (kind) {
    case LaunchKind::Fresh:
      request.intent = LaunchIntent::Start;
      break;
    case LaunchKind::Resume:
      request.intent = LaunchIntent::Resume;
      break;
    case LaunchKind::Relaunch:
      request.intent = LaunchIntent::ResumeWithMessage;
      break;
  }
  request.message = std::move(prompt);
  request.attachments = std::move(inputs.attachments);
  request.context_items = std::move(inputs.context_items);
  request.permission_mode = std::move(inputs.permission_mode);
  request.collaboration_mode = std::move(inputs.collaboration_mode);
  request.reasoning_effort = std::move(inputs.reasoning_effort);
  request.model = std::move(model);
  request.harness_account_id = std::move(harness_account_id);
  // The first turn's row says which road brought it and carries the id the
  // client knows it by.
  if (request.message) {
    request.user_row_id = core::Uuid::new_v4().to_string();
    request.user_row_metadata =
        set_user_row_metadata(std::move(inputs.sender_metadata), "start", *request.user_row_id);
  } else {
    request.user_row_metadata = std::move(inputs.sender_metadata);
  }
  request.event_sink = events_;
  request.git_baseline = baseline_;
  return request;
}

Result<void, SessionServiceError> LifecycleSessionOps::start(const core::Uuid& id, std::string prompt,
                                                             MessageInputs inputs,
                                                             std::optional<std::string> model,
                                                             std::optional<std::string> harness_account_id) {
  TAVRIN_TRY(check_message_entry_cap(inputs.attachments, inputs.context_items));
  TAVRIN_TRY(stage_message_attachments(id, inputs.attachments, ctx_->attachment_uploads.get()));
  return lifecycle_->launch_session(
      id, launch_request(LaunchKind::Fresh, std::move(prompt), std::move(inputs), std::move(model),
                         std::move(harness_account_id)));
}

Result<void, std::string> LifecycleSessionOps::start_session(AppContext&, const core::Uuid& work_item_id,
                                                             std::string prompt, MessageInputs inputs,
                                                             std::optional<std::string> model,
                                                             std::optional<std::string> harness_account_id) {
  auto started = start(work_item_id, std::move(prompt), std::move(inputs), std::move(model),
                       std::move(harness_account_id));
  if (!started) return unexpected(started.error().display());
  return {};
}

Result<void, std::string> LifecycleSessionOps::resume_session(AppContext&, const core::Uuid& work_item_id,
                                                              std::optional<std::string> prompt,
                                                              std::optional<std::string> permission_mode,
                                                              std::optional<std::string> collaboration_mode,
                                                              std::optional<std::string> reasoning_effort) {
  MessageInputs inputs;
  inputs.permission_mode = std::move(permission_mode);
  inputs.collaboration_mode = std::move(collaboration_mode);
  inputs.reasoning_effort = std::move(reasoning_effort);
  auto launched = resume(work_item_id, std::move(prompt), std::move(inputs));
  if (!launched) return unexpected(debug_rendering(launched.error()));
  return {};
}

Result<void, SessionServiceError> LifecycleSessionOps::resume(const core::Uuid& work_item_id,
                                                              std::optional<std::string> prompt,
                                                              MessageInputs inputs) {
  inputs.attachments.reset();
  inputs.context_items.reset();
  inputs.sender_metadata.reset();
  auto launched = lifecycle_->launch_session(
      work_item_id,
      launch_request(LaunchKind::Resume, std::move(prompt), std::move(inputs), std::nullopt, std::nullopt));
  if (!launched) return unexpected(std::move(launched.error()));
  return {};
}

Result<void, std::string> LifecycleSessionOps::launch_lifecycle(AppContext&, const core::Uuid& work_item_id,
                                                                std::string prompt, MessageInputs inputs) {
  auto item = ctx_->work_items->load(work_item_id);
  if (!item) return unexpected("Failed to load work item: " + item.error().display());
  auto launched = lifecycle_->launch_session(
      work_item_id,
      launch_request(relaunch_kind(*item), std::move(prompt), std::move(inputs), std::nullopt, std::nullopt));
  if (!launched) return unexpected(debug_rendering(launched.error()));
  return {};
}

Result<void, std::string> LifecycleSessionOps::send_message(AppContext&, const core::Uuid& work_item_id,
                                                            std::string text, MessageInputs inputs) {
  auto sent = service_->send_message(work_item_id, std::move(text), std::move(inputs), *this);
  if (!sent) return unexpected(sent.error().display());
  return {};
}

Result<void, std::string> LifecycleSessionOps::clear_context(AppContext&, const core::Uuid& work_item_id) {
  auto cleared = service_->clear_context(work_item_id, events_.get());
  if (!cleared) return unexpected(cleared.error().display());
  return {};
}

Result<void, std::string> LifecycleSessionOps::interrupt_session(AppContext&,
                                                                 const core::Uuid& work_item_id) {
  auto interrupted = service_->interrupt_session(work_item_id);
  if (!interrupted) return unexpected(interrupted.error().display());
  return {};
}

Result<void, SessionServiceError> LifecycleSessionOps::steer_session(AppContext&,
                                                                     const core::Uuid& work_item_id,
                                                                     std::string text) {
  auto steered = service_->steer(work_item_id, std::move(text), std::nullopt, std::nullopt, std::nullopt);
  if (steered) return {};
  const SteerError& error = steered.error();
  switch (error.kind) {
    case SteerError::Kind::Failed:
      return unexpected(error.error);
    case SteerError::Kind::SessionNotActive:
      return unexpected(SessionServiceError::invalid_state(
          "not_active", "steer_session",
          "Session is not active; steering requires a running or waiting session"));
    case SteerError::Kind::Unsupported:
      return unexpected(SessionServiceError::invalid_state("unsupported", "steer_session", error.message));
  }
  return {};
}

}  // namespace tavrin::engine::sessions
