// Sending a prompt to an existing session: the guards that choose the road
// (a new turn of the live process, or a new launch), the live delivery with
// its user row, and the clean-up when the agent does not take the turn.
//
// Locks, outermost first: the work item's lock (reload, status, row, events),
// then the process's turn lock around `send_turn`; the registry's lock only
// for single look-ups and the removal. Nothing here reads the session log
// beyond the Codex plan scan's bounded tail.

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/registry.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/orchestration/orchestration_context.hpp"
#include "engine/plugins/prompt_chips.hpp"
#include "engine/prompts/pending_plan_scan.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/interrupted_session.hpp"
#include "engine/sessions/launch/collaboration_mode.hpp"
#include "engine/sessions/launch/launch_lookups.hpp"
#include "engine/sessions/message_attachments.hpp"
#include "engine/sessions/message_entry_offsets.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_rows.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

namespace {

using core::WorkItemStatus;

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";
constexpr std::string_view kSend = "send_message";

SessionServiceError refused(WorkItemStatus status, std::string_view message) {
  return SessionServiceError::invalid_state(std::string(core::status_title(status)), std::string(kSend),
                                            std::string(message));
}

nlohmann::json json_array_of(const auto& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) array.push_back(core::node_to_json(core::to_node(item)));
  return array;
}

// The writer of the live process's session log, else a short-lived one on
// the work item's log path (its counter is recovered once per session).
std::shared_ptr<SessionWriter> writer_for(AppContext& ctx, const ManagedProcess& entry,
                                          const core::WorkItemFull& item) {
  if (auto reader = entry.reader.lock()) {
    if (reader->services().session_writer) return reader->services().session_writer;
  }
  auto path = item.session_path();
  if (!path) return nullptr;
  auto opened = SessionWriter::open(item.id.to_string(), *path, ctx.sequence_manager, ctx.session_log);
  if (!opened) return nullptr;
  return std::make_shared<SessionWriter>(std::move(*opened));
}

void publish_item(AppContext& ctx, const core::WorkItemFull& item) {
  if (ctx.dispatcher) (void)ctx.dispatcher->dispatch(EngineEvent(WorkItemUpdated{item}));
}

constexpr std::string_view kPlanNotRecorded =
    "Failed to persist the native plan resolution; the response was not delivered";
constexpr std::string_view kPlanChanged = "The native plan changed before this response could be accepted.";
constexpr std::string_view kPromptPending =
    "This session has a pending permission or question that must be answered through its dedicated "
    "response control.";

std::vector<prompts::PendingPlanPrompt> pending_plans(const core::WorkItemFull& item) {
  const core::AgentBinding* agent = item.agent();
  if (!agent || agent->agent_id != "codex" || !agent->session_path) return {};
  auto scanned = prompts::scan_pending_plan_prompts(*agent->session_path);
  if (!scanned) {
    log::warn(kTarget, "pending_plan_details scan failed for {}", item.id.to_string());
    return {};
  }
  return std::move(*scanned);
}

// The single plan of a fresh scan still is the claimed one, and still the
// session's current response target.
bool same_plan(const std::vector<prompts::PendingPlanPrompt>& now,
               const prompts::PendingPlanPrompt& claimed) {
  return now.size() == 1 && now.front().prompt_id == claimed.prompt_id && now.front().is_latest;
}

Result<void, std::string> append_and_publish(AppContext& ctx, const core::WorkItemFull& item,
                                             core::SessionRow row) {
  const core::AgentBinding* agent = item.agent();
  if (!agent || !agent->session_path) return unexpected(std::string("the session has no session log"));
  auto writer =
      SessionWriter::open(item.id.to_string(), *agent->session_path, ctx.sequence_manager, ctx.session_log);
  if (!writer) return unexpected(writer.error().display());
  auto appended = writer->append(std::move(row));
  if (!appended) return unexpected(appended.error().display());
  if (ctx.dispatcher)
    (void)ctx.dispatcher->dispatch(EngineEvent(
        SessionEvent{SessionEventKind::Message, item.id, core::JsonValue(appended->row.to_value())}));
  return {};
}

// Records the human answer to a native plan as the plan's resolution row:
// approved when the answer leaves plan mode, answered when it stays in it.
bool persist_native_plan_resolution(AppContext& ctx, const core::WorkItemFull& item,
                                    const std::string& prompt_id, bool keeps_plan_mode) {
  core::PromptResolvedContent resolved;
  resolved.prompt_id = prompt_id;
  resolved.prompt_kind = core::PromptKind::Plan;
  resolved.status = keeps_plan_mode ? core::PromptResolution::Answered : core::PromptResolution::Approved;
  auto written =
      append_and_publish(ctx, item, core::SessionRow::make(core::RowType::PromptResolved, resolved));
  if (!written)
    log::warn(kTarget, "failed to record the native plan resolution for {}: {}", item.id.to_string(),
              core::for_log(written.error()));
  return written.has_value();
}

// Opens the claimed plan again after a claim that could not be completed:
// its stored announcement is written anew (a fresh id and sequence).
bool restore_plan_pending(AppContext& ctx, const core::WorkItemFull& item,
                          const prompts::PendingPlanPrompt& plan) {
  auto row = parse_session_row(plan.row.get().dump());
  if (!row || row->type != core::RowType::PromptPending) return false;
  core::SessionRow again = core::SessionRow::make(core::RowType::PromptPending, row->content);
  again.metadata = row->metadata;
  return append_and_publish(ctx, item, std::move(again)).has_value();
}

}  // namespace

bool SessionService::has_pending_prompt(const core::WorkItemFull& item) const {
  if (hooks_.has_pending_prompt) return hooks_.has_pending_prompt(item.id);
  // Without the prompt registries the session log tells what is open.
  const core::AgentBinding* agent = item.agent();
  if (!agent || !agent->session_path) return false;
  auto open = list_unresolved_prompts(*agent->session_path);
  if (!open) return true;
  return std::any_of(open->begin(), open->end(),
                     [](const UnresolvedPrompt& prompt) { return prompt.kind != core::PromptKind::Plan; });
}

PreparedTurn prepare_turn_input(AppContext& ctx, std::string text,
                                std::optional<std::vector<core::AttachmentInput>> attachments,
                                std::optional<std::vector<core::ContextItem>> context_items) {
  plugins::ExpandedPrompt expanded = plugins::expand_prompt_chips(ctx, text, context_items);
  PreparedTurn turn;
  turn.text = std::move(expanded.delivered_text);
  turn.prefix_length = expanded.prefix_utf16_len;
  turn.warnings = std::move(expanded.notices);
  auto [moved_attachments, moved_items] =
      shift_message_entry_offsets(attachments, context_items, turn.prefix_length);
  turn.attachments = std::move(moved_attachments);
  turn.context_items = std::move(moved_items);
  return turn;
}

std::string SteerError::display() const {
  switch (kind) {
    case Kind::Failed:
      return error.display();
    case Kind::SessionNotActive:
      return "session not active";
    case Kind::Unsupported:
      return message;
  }
  return message;
}

Result<void, SessionServiceError> SessionService::send_message(const core::Uuid& id, std::string text,
                                                               MessageInputs inputs, SessionOps& ops) {
  auto loaded = ctx_->work_items->load(id);
  if (!loaded) return unexpected(SessionServiceError::from_core_error(loaded.error()));
  core::WorkItemFull item = std::move(*loaded);
  TAVRIN_TRY(check_message_entry_cap(inputs.attachments, inputs.context_items));
  TAVRIN_TRY(stage_message_attachments(id, inputs.attachments, ctx_->attachment_uploads.get()));

  const bool plan_response = is_user_sender_in_mode(inputs.collaboration_mode, inputs.sender_metadata);
  const core::AgentBinding* agent = item.agent();
  const std::string agent_id = agent ? agent->agent_id : std::string();
  if (inputs.collaboration_mode) {
    if (auto valid = launch::validate_collaboration_mode(*ctx_->harness_registry, agent_id,
                                                         *inputs.collaboration_mode);
        !valid)
      return unexpected(SessionServiceError::validation("collaboration_mode", valid.error()));
    item.collaboration_mode = inputs.collaboration_mode;
  }
  const WorkItemStatus status = item.status;
  const bool codex = agent_id == "codex";

  // Codex keeps a proposed plan open until a person answers it.
  std::vector<prompts::PendingPlanPrompt> plans;
  if (codex && agent && agent->session_path) {
    if (auto scanned = prompts::scan_pending_plan_prompts(*agent->session_path)) plans = std::move(*scanned);
  }
  const prompts::PendingPlanPrompt* target_plan = plans.size() == 1 ? &plans.front() : nullptr;

  if (core::trim(text) == "/clear") {
    std::shared_ptr<launch::SessionEventSink> sink = ops.session_events();
    return clear_context(id, sink.get());
  }
  if (!plans.empty() && !plan_response)
    return unexpected(refused(
        status, "This session has an unresolved native plan that requires an explicit human plan response."));
  if (!plans.empty() && !target_plan)
    return unexpected(
        refused(status,
                "Multiple unresolved native plans make the current review target ambiguous. Clear "
                "the session or reload before responding."));
  if (target_plan && !target_plan->is_latest)
    return unexpected(
        refused(status,
                "This native plan is no longer the session's current response target. Resolve the "
                "newer prompt or clear the session before continuing."));

  const bool live = ctx_->process_manager->contains(id);
  const bool plan_claim = codex && plan_response && target_plan;
  if (live) {
    if (status == WorkItemStatus::Ready) return deliver_live(id, std::move(text), inputs, ops, target_plan);
    if (status == WorkItemStatus::Waiting && plan_claim)
      return deliver_live(id, std::move(text), inputs, ops, target_plan);
    if (status == WorkItemStatus::Waiting || status == WorkItemStatus::Running)
      return unexpected(refused(status, kStillProcessing));
    return unexpected(refused(status, "Cannot send message in current state"));
  }
  if (status == WorkItemStatus::Running) return unexpected(refused(status, kAlreadyStartingOrProcessing));
  if (plan_claim)
    return claim_plan_by_respawn(id, std::move(text), std::move(inputs), ops, status, *target_plan);
  if (status == WorkItemStatus::Waiting)
    return unexpected(refused(
        status,
        "This Waiting session is not awaiting an explicit human response to its current native plan."));
  return respawn(id, std::move(text), std::move(inputs), ops);
}

Result<void, SessionServiceError> SessionService::respawn(const core::Uuid& id, std::string text,
                                                          MessageInputs inputs, SessionOps& ops) {
  auto launched = ops.launch_lifecycle(*ctx_, id, std::move(text), std::move(inputs));
  if (!launched) return unexpected(SessionServiceError::internal(launched.error()));
  return {};
}

Result<void, SessionServiceError> SessionService::claim_plan_by_respawn(
    const core::Uuid& id, std::string text, MessageInputs inputs, SessionOps& ops, WorkItemStatus initial,
    const prompts::PendingPlanPrompt& plan) {
  auto claim = claim_session_start(*ctx_, id);
  if (!claim) return unexpected(std::move(claim.error()));
  core::WorkItemFull pre_claim;
  {
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    auto reloaded = ctx_->work_items->load(id);
    if (!reloaded) return unexpected(SessionServiceError::from_core_error(reloaded.error()));
    core::WorkItemFull item = std::move(*reloaded);
    if (item.status != initial)
      return unexpected(
          refused(item.status, "The session state changed before this plan response could be accepted."));
    if (has_pending_prompt(item)) return unexpected(refused(item.status, kPromptPending));
    if (!same_plan(pending_plans(item), plan)) return unexpected(refused(item.status, kPlanChanged));
    if (!persist_native_plan_resolution(*ctx_, item, plan.prompt_id, inputs.collaboration_mode == "plan"))
      return unexpected(SessionServiceError::internal(std::string(kPlanNotRecorded)));
    pre_claim = item;
    item.status = WorkItemStatus::Running;
    item.current_task = launch::summarize_current_task(text);
    item.last_active_at = core::now();
    if (inputs.collaboration_mode) item.collaboration_mode = inputs.collaboration_mode;
    ctx_->persist_work_item(item);
  }

  Result<void, std::string> launched;
  {
    // The launch runs under this operation's claim instead of claiming again.
    HeldSessionClaimScope scope(id);
    launched = ops.launch_lifecycle(*ctx_, id, std::move(text), std::move(inputs));
  }
  if (launched) return {};

  // A process that did come up owns the session now; nothing is rolled back.
  if (ctx_->process_manager->contains(id)) return unexpected(SessionServiceError::internal(launched.error()));
  core::LockGuard item_lock = ctx_->work_items->lock_item(id);
  auto reloaded = ctx_->work_items->load(id);
  if (!reloaded) {
    log::error(kTarget, "failed to reload {} while rolling back native plan claim: {}", id.to_string(),
               reloaded.error().display());
    return unexpected(SessionServiceError::internal(
        launched.error() + "; the failed native-plan claim could not be fully restored"));
  }
  const std::vector<prompts::PendingPlanPrompt> now = pending_plans(*reloaded);
  bool restored =
      std::any_of(now.begin(), now.end(), [&](const auto& p) { return p.prompt_id == plan.prompt_id; });
  if (now.empty()) restored = restore_plan_pending(*ctx_, *reloaded, plan);
  if (!restored && pre_claim.status == WorkItemStatus::Waiting) pre_claim.status = WorkItemStatus::Ready;
  pre_claim.last_active_at = core::now();
  ctx_->persist_work_item(pre_claim);
  publish_item(*ctx_, pre_claim);
  std::string message = launched.error();
  if (!restored) message += "; the failed native-plan claim could not be fully restored";
  return unexpected(SessionServiceError::internal(std::move(message)));
}

Result<void, SessionServiceError> SessionService::deliver_live(const core::Uuid& id, std::string text,
                                                               MessageInputs& inputs, SessionOps& ops,
                                                               const prompts::PendingPlanPrompt* plan) {
  std::optional<ManagedProcess> entry = ctx_->process_manager->get(id);
  if (!entry) return unexpected(SessionServiceError::internal("Process disappeared between checks"));
  std::shared_ptr<orchestration::OrchestrationContext> launch_context =
      ctx_->process_manager->launch_context(id);
  const adapters::SharedDescriptor descriptor = ctx_->harness_registry->get(entry->agent_id);
  PreparedTurn turn = prepare_turn_input(*ctx_, text, inputs.attachments, inputs.context_items);

  // A harness that takes its turn on the command line is started again with it.
  if (descriptor && descriptor->caps.turn_delivery == adapters::TurnDelivery::SpawnArgRespawn) {
    if (plan)
      return unexpected(refused(WorkItemStatus::Waiting,
                                "Native plan responses require an atomic live-turn claim and cannot use a "
                                "respawn-only delivery path."));
    if (auto taken = ctx_->process_manager->take_process(id)) {
      log::info(
          kTarget,
          "send_message Path A SpawnArgRespawn: removed old MP for {}, killing child pid={}, delegating "
          "to respawn",
          id.to_string(), taken->pid);
      terminate_process_gracefully(*taken->state->process);
      remove_agent_pid_record(ctx_->agent_pids_dir, taken->pid);
    }
    return respawn(id, std::move(text), std::move(inputs), ops);
  }

  core::WorkItemFull saved;
  std::shared_ptr<assistants::AssistantWakeService> wake = ctx_->assistant_wake.get();
  std::optional<assistants::AssistantWakeContext> woken;
  std::string row_id;
  bool resolution_recorded = false;
  {
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    auto reloaded = ctx_->work_items->load(id);
    if (!reloaded) return unexpected(SessionServiceError::from_core_error(reloaded.error()));
    core::WorkItemFull item = std::move(*reloaded);
    const WorkItemStatus expected =
        plan && item.status != WorkItemStatus::Ready ? WorkItemStatus::Waiting : WorkItemStatus::Ready;
    if (item.status != expected) return unexpected(refused(item.status, kStillProcessing));
    if (plan) {
      if (has_pending_prompt(item)) return unexpected(refused(item.status, kPromptPending));
      if (!same_plan(pending_plans(item), *plan)) return unexpected(refused(item.status, kPlanChanged));
      if (!persist_native_plan_resolution(*ctx_, item, plan->prompt_id, inputs.collaboration_mode == "plan"))
        return unexpected(SessionServiceError::internal(std::string(kPlanNotRecorded)));
      resolution_recorded = true;
    }

    const core::WorkItemFull previous = item;
    if (inputs.collaboration_mode) item.collaboration_mode = inputs.collaboration_mode;
    if (!item.branch && !item.working_directory.empty()) item.branch = live_branch_of(item.working_directory);
    item.current_task = launch::summarize_current_task(text);
    item.status = WorkItemStatus::Running;
    item.last_active_at = core::now();
    if (wake) woken = wake->note_session_status_change(id);
    ctx_->persist_work_item(item);

    std::shared_ptr<SessionWriter> writer = writer_for(*ctx_, *entry, item);
    core::SessionRow draft = core::SessionRow::make(core::RowType::User, core::UserContent{});
    row_id = draft.id;
    Result<PersistedUserRow, SessionServiceError> persisted =
        writer ? persist_user_message(
                     *writer,
                     UserMessage{text, inputs.attachments, inputs.context_items,
                                 set_user_row_metadata(inputs.sender_metadata, "start", row_id), row_id})
               : Result<PersistedUserRow, SessionServiceError>(
                     unexpected(SessionServiceError::internal("the session has no session log")));
    if (!persisted) {
      const bool reopened = resolution_recorded && plan && restore_plan_pending(*ctx_, item, *plan);
      core::WorkItemFull restored = previous;
      if (resolution_recorded && !reopened) restored.status = WorkItemStatus::Ready;
      restored.last_active_at = core::now();
      ctx_->persist_work_item(restored);
      if (resolution_recorded) publish_item(*ctx_, restored);
      if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
      std::string message = "Failed to write message: " + persisted.error().message;
      if (resolution_recorded && !reopened) message += "; the native plan could not be restored";
      return unexpected(SessionServiceError::internal(std::move(message)));
    }
    row_id = persisted->row.id;
    copy_saved_image_paths(inputs.attachments,
                           std::get<core::UserContent>(persisted->row.content).attachments);
    if (wake && woken) wake->on_session_turn_event(*woken);
    if (ctx_->dispatcher)
      (void)ctx_->dispatcher->dispatch(
          EngineEvent(SessionEvent{SessionEventKind::Message, id, persisted->value.get()}));
    publish_item(*ctx_, item);
    if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
    saved = std::move(item);
  }
  if (!turn.warnings.empty()) {
    if (auto writer = writer_for(*ctx_, *entry, saved)) {
      for (const auto& warning : turn.warnings)
        append_session_warning(*writer, *ctx_->dispatcher, id, warning);
    }
  }

  Result<void, adapters::AdapterError> sent;
  {
    core::LockGuard turn_lock = entry->state->lock->lock();
    // Instructions the launch left for the next turn go in front of it once.
    std::uint64_t prefix = turn.prefix_length;
    std::string delivered = std::move(turn.text);
    const bool with_instructions = launch_context && launch_context->instructions &&
                                   !launch_context->instructions->empty() &&
                                   !launch_context->instructions_delivered.load();
    if (with_instructions) {
      prefix += utf16_units(*launch_context->instructions);
      delivered.insert(0, *launch_context->instructions);
    }
    auto [attachments, context_items] =
        shift_message_entry_offsets(inputs.attachments, inputs.context_items, prefix);
    adapters::UserTurn user_turn;
    user_turn.message = std::move(delivered);
    user_turn.attachments = json_array_of(attachments.value_or(std::vector<core::AttachmentInput>{}));
    user_turn.context_items = json_array_of(context_items.value_or(std::vector<core::ContextItem>{}));
    user_turn.collaboration_mode =
        inputs.collaboration_mode
            ? inputs.collaboration_mode
            : (saved.collaboration_mode
                   ? saved.collaboration_mode
                   : (entry->collaboration_mode.empty() ? std::nullopt
                                                        : std::optional(entry->collaboration_mode)));
    user_turn.model = entry->model;
    if (!entry->reasoning_effort.empty()) user_turn.reasoning_effort = entry->reasoning_effort;
    user_turn.client_message_id = row_id;
    sent = entry->adapter->send_turn(*entry->state->process, user_turn);
    if (sent && with_instructions) launch_context->instructions_delivered.store(true);
  }
  if (sent) return {};

  const std::string error = sent.error().display();
  log::warn(kTarget, "stdin write failed for work_item_id={}: {} — cleaning up dead process", id.to_string(),
            error);
  mark_send_failed(id, saved);
  return unexpected(
      SessionServiceError::agent(entry->agent_id, "send_failed", "Failed to send message: " + error));
}

void SessionService::mark_send_failed(const core::Uuid& id, const core::WorkItemFull& fallback) {
  // The process that refused the turn is ended through its group, not left running unregistered.
  if (auto taken = ctx_->process_manager->take_process(id)) {
    terminate_process_gracefully(*taken->state->process);
    remove_agent_pid_record(ctx_->agent_pids_dir, taken->pid);
  }
  core::LockGuard item_lock = ctx_->work_items->lock_item(id);
  auto reloaded = ctx_->work_items->load(id);
  core::WorkItemFull item = reloaded ? std::move(*reloaded) : fallback;
  std::shared_ptr<assistants::AssistantWakeService> wake = ctx_->assistant_wake.get();
  std::optional<assistants::AssistantWakeContext> woken;
  if (wake) woken = wake->note_session_status_change(id);
  item.status = WorkItemStatus::Failed;
  item.last_active_at = core::now();
  ctx_->persist_work_item(item);
  if (wake && woken) wake->on_session_turn_event(*woken);
  publish_item(*ctx_, item);
  if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
}

}  // namespace tavrin::engine::sessions
