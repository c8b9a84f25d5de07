#include "engine/prompts/permission_state.hpp"

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/session_row.hpp"
#include "engine/app_context.hpp"
#include "engine/prompts/pending_actions_snapshot.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/prompt_rows.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine::prompts {

std::string_view permission_action_name(PermissionAction action) {
  switch (action) {
    case PermissionAction::Approve:
      return "approve";
    case PermissionAction::Deny:
      return "deny";
    case PermissionAction::AlwaysAllow:
      return "always_allow";
  }
  return "deny";
}

bool is_user_only_tool(std::string_view tool_name) {
  return tool_name == "tv_computer_use" || tool_name == "tv_submit_feedback" ||
         tool_name == "mcp__tavrin__tv_submit_feedback";
}

PermissionState::PermissionState(std::shared_ptr<AppContext> ctx,
                                 std::shared_ptr<engine::prompts::PendingPromptCounter> counter)
    : ctx_(std::move(ctx)), counter_(std::move(counter)) {}

Result<core::OneShotReceiver<PermissionAction>, std::string> PermissionState::register_prompt(
    const core::Uuid& work_item_id, std::string request_id, std::string tool_name, std::string description,
    std::optional<std::map<std::string, core::JsonValue>> details) {
  core::PermissionPayload payload;
  payload.permission_id = request_id;
  payload.tool_name = tool_name;
  payload.description = description;
  payload.details = std::move(details);
  core::PromptPendingContent content;
  content.prompt_id = request_id;
  content.prompt_kind = core::PromptKind::Permission;
  content.source = core::PromptSource::Mcp;
  content.payload = payload.serialize();

  auto [sender, receiver] = core::oneshot<PermissionAction>();
  std::optional<Entry> replaced;
  {
    // Persisting and registering under the work item's lock keeps a
    // resolution of this session from being written in between.
    auto guard = ctx_->work_items->lock_item(work_item_id);
    auto persisted = persist_mcp_prompt_row(
        *ctx_, work_item_id, core::SessionRow::make(core::RowType::PromptPending, std::move(content)));
    if (!persisted) return unexpected(std::move(persisted.error()));
    Entry entry{tool_name,
                std::move(description),
                std::move(sender),
                persisted->second,
                core::now(),
                is_user_only_tool(tool_name),
                core::JsonValue(std::move(persisted->first))};
    std::lock_guard lock(mutex_);
    Key key{work_item_id, std::move(request_id)};
    if (auto it = pending_.find(key); it != pending_.end()) replaced = std::move(it->second);
    pending_.insert_or_assign(std::move(key), std::move(entry));
  }
  replaced.reset();  // the older request with this id sees its channel closed
  engine::prompts::open_prompt(*ctx_, *counter_, work_item_id);
  return std::move(receiver);
}

Result<core::OneShotReceiver<PermissionAction>, std::string> PermissionState::register_pending_permission(
    const core::Uuid& work_item_id, const McpPermissionRequest& request) {
  return register_prompt(work_item_id, request.request_id, request.tool_name, request.description,
                         request.details);
}

Result<ApprovalPrompt, std::string> PermissionState::register_approval_prompt(std::string_view tool_name,
                                                                              const core::Uuid& work_item_id,
                                                                              std::string description,
                                                                              core::JsonValue content) {
  std::string prompt_id = core::Uuid::new_v4().to_string();
  std::map<std::string, core::JsonValue> details;
  if (content->is_object()) {
    for (const auto& [key, value] : content->items()) details.emplace(key, value);
  } else {
    details.emplace("content", std::move(content));
  }
  auto receiver = register_prompt(work_item_id, prompt_id, std::string(tool_name), std::move(description),
                                  std::move(details));
  if (!receiver) return unexpected(std::move(receiver.error()));
  return ApprovalPrompt{work_item_id, std::move(prompt_id), std::move(*receiver)};
}

std::optional<PermissionState::Entry> PermissionState::take(const core::Uuid& work_item_id,
                                                            std::string_view request_id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(Key{work_item_id, std::string(request_id)});
  if (it == pending_.end()) return std::nullopt;
  Entry entry = std::move(it->second);
  pending_.erase(it);
  return entry;
}

namespace {

constexpr std::string_view kResolveTarget = "tavrin_engine::respond_to_permission";

core::PromptResolution resolution_of(PermissionAction action) {
  switch (action) {
    case PermissionAction::Approve:
      return core::PromptResolution::Approved;
    case PermissionAction::Deny:
      return core::PromptResolution::Denied;
    case PermissionAction::AlwaysAllow:
      return core::PromptResolution::AlwaysAllowed;
  }
  return core::PromptResolution::Denied;
}

std::string_view user_only_message(std::string_view tool_name) {
  if (tool_name.starts_with(kMcpToolPrefix)) tool_name.remove_prefix(kMcpToolPrefix.size());
  return tool_name == "tv_submit_feedback" ? kFeedbackUserOnlyMessage : kComputerUseUserOnlyMessage;
}

// The row is written under the work item's lock, so it lands in the log
// and on the bus in order with the session's other prompt events.
void emit_resolved_locked(AppContext& ctx, const core::Uuid& work_item_id, std::string_view prompt_id,
                          PermissionAction action, const ResolvedBy& by) {
  auto guard = ctx.work_items->lock_item(work_item_id);
  emit_prompt_resolved(ctx, work_item_id, std::string(prompt_id), core::PromptKind::Permission,
                       resolution_of(action), std::nullopt, by.id, by.name);
}

}  // namespace

PermissionAction effective_decision(PermissionAction requested, std::string_view tool_name, bool user_only,
                                    bool answered_by_agent) {
  if (requested != PermissionAction::AlwaysAllow || user_only) return requested;
  std::string_view name = tool_name;
  if (name.starts_with(kMcpToolPrefix)) name.remove_prefix(kMcpToolPrefix.size());
  if (!answered_by_agent && is_always_allow_eligible(name)) return PermissionAction::AlwaysAllow;
  return PermissionAction::Approve;
}

Result<void, PromptResponseError> PermissionState::resolve(const core::Uuid& work_item_id,
                                                           std::string_view prompt_id,
                                                           PermissionAction action,
                                                           const ResolveOptions& options) {
  std::optional<Entry> entry;
  PermissionAction effective = action;
  {
    // Lookup, user-only check, removal and the send happen under one lock:
    // of two answers racing for one request exactly one takes it.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(Key{work_item_id, std::string(prompt_id)});
    if (it != pending_.end()) {
      if (it->second.user_only && options.answered_by_agent) {
        return unexpected(PromptResponseError::rejected(
            "forbidden", std::string(user_only_message(it->second.tool_name)), 403));
      }
      entry = std::move(it->second);
      pending_.erase(it);
      effective = effective_decision(action, entry->tool_name, entry->user_only, options.answered_by_agent);
      // The requester may have gone; the resolution is recorded all the same.
      (void)entry->responder.send(effective);
    }
  }
  if (!entry) return resolve_adapter_approval(work_item_id, prompt_id, action, options);

  if (effective == PermissionAction::AlwaysAllow && !entry->user_only) {
    auto key = engine::prompts::always_allow_key(entry->tool_name);
    auto generation = ctx_->process_manager->process_generation(work_item_id);
    if (key && generation) grants_.grant(work_item_id, *generation, std::string(*key));
  }
  emit_resolved_locked(*ctx_, work_item_id, prompt_id, effective, options.resolved_by);
  after_resolution(work_item_id, options);
  return {};
}

Result<void, PromptResponseError> PermissionState::resolve_adapter_approval(const core::Uuid& work_item_id,
                                                                            std::string_view permission_id,
                                                                            PermissionAction action,
                                                                            const ResolveOptions& options) {
  const Key key{work_item_id, std::string(permission_id)};
  std::optional<AdapterApproval> approval;
  {
    std::lock_guard lock(adapter_mutex_);
    if (auto it = adapter_approvals_.find(key); it != adapter_approvals_.end()) {
      approval = std::move(it->second);
      adapter_approvals_.erase(it);
    }
  }
  if (!approval) {
    return unexpected(PromptResponseError::prompt_not_found(
        fmt::format("No pending Codex approval with permission_id: {}", permission_id)));
  }
  // While the adapter call runs the approval is out of the registry, so a
  // second answer finds nothing; a refused answer puts it back.
  auto put_back = [&] {
    std::lock_guard lock(adapter_mutex_);
    adapter_approvals_.try_emplace(key, std::move(*approval));
  };

  // The registry's lock only for the lookup; the process's own lock keeps
  // the answer apart from turns and other control messages.
  std::optional<engine::sessions::ManagedProcess> process = ctx_->process_manager->get(work_item_id);
  if (!process || !process->adapter || !process->state || !process->state->process) {
    put_back();
    return unexpected(PromptResponseError::work_item_not_found(
        fmt::format("no live agent process for session {} to receive the answer", work_item_id.to_string())));
  }
  Result<void, adapters::AdapterError> answered;
  {
    core::LockGuard process_lock = process->state->lock->lock();
    adapters::PermissionDecision decision;
    decision.allow = action != PermissionAction::Deny;
    answered = process->adapter->answer_permission(*process->state->process, approval->request_id, decision);
  }
  if (!answered) {
    put_back();
    return unexpected(PromptResponseError::adapter_failed(answered.error().display()));
  }

  engine::prompts::transition_session_status(*ctx_, work_item_id, {core::WorkItemStatus::Waiting},
                                             core::WorkItemStatus::Running);
  emit_resolved_locked(*ctx_, work_item_id, permission_id, action, options.resolved_by);
  after_resolution(work_item_id, options);
  return {};
}

void PermissionState::after_resolution(const core::Uuid& work_item_id, const ResolveOptions& options) {
  auto questions = questions_.lock();
  broadcast_pending_actions_snapshot_locked(*ctx_, this, questions.get(), work_item_id);
  if (options.events) options.events->tray_attention();
  log::debug(kResolveTarget, "resolved a permission prompt of {}", work_item_id.to_string());
}

bool PermissionState::cancel_prompt(const core::Uuid& work_item_id, std::string_view prompt_id,
                                    std::string_view reason) {
  auto guard = ctx_->work_items->lock_item(work_item_id);
  auto entry = take(work_item_id, prompt_id);
  if (!entry) return false;
  emit_prompt_resolved(*ctx_, work_item_id, std::string(prompt_id), core::PromptKind::Permission,
                       core::PromptResolution::Cancelled, std::string(reason));
  return true;
}

std::size_t PermissionState::cancel_work_item(const core::Uuid& work_item_id, std::string_view reason) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : pending_) {
      if (key.first == work_item_id) ids.push_back(key.second);
    }
  }
  std::size_t cancelled = 0;
  for (const auto& id : ids) cancelled += cancel_prompt(work_item_id, id, reason) ? 1 : 0;
  return cancelled;
}

std::size_t PermissionState::cancel_work_item_locked(const core::Uuid& work_item_id,
                                                     std::string_view reason) {
  std::vector<std::pair<std::string, Entry>> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->first.first == work_item_id) {
        removed.emplace_back(it->first.second, std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [id, entry] : removed) {
    emit_prompt_resolved(*ctx_, work_item_id, id, core::PromptKind::Permission,
                         core::PromptResolution::Cancelled, std::string(reason));
  }
  return removed.size();
}

std::vector<PendingPermissionInfo> PermissionState::pending_snapshot(
    const std::optional<core::Uuid>& work_item_id) const {
  std::vector<PendingPermissionInfo> snapshot;
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : pending_) {
    if (work_item_id && key.first != *work_item_id) continue;
    snapshot.push_back(PendingPermissionInfo{key.second, key.first, entry.tool_name, entry.description,
                                             entry.row_sequence, entry.created_at, entry.user_only,
                                             entry.prompt_row});
  }
  return snapshot;
}

void PermissionState::register_adapter_approval(std::string permission_id, AdapterApproval approval) {
  Key key{approval.work_item_id, std::move(permission_id)};
  std::lock_guard lock(adapter_mutex_);
  adapter_approvals_.insert_or_assign(std::move(key), std::move(approval));
}

std::vector<std::pair<std::string, AdapterApproval>> PermissionState::codex_approvals_snapshot(
    const std::optional<core::Uuid>& work_item_id) const {
  std::vector<std::pair<std::string, AdapterApproval>> snapshot;
  std::lock_guard lock(adapter_mutex_);
  for (const auto& [key, approval] : adapter_approvals_) {
    if (work_item_id && key.first != *work_item_id) continue;
    snapshot.emplace_back(key.second, approval);
  }
  return snapshot;
}

}  // namespace tavrin::engine::prompts
