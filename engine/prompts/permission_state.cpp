#include "engine/prompts/permission_state.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/session_row.hpp"
#include "engine/app_context.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/prompts/prompt_rows.hpp"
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
    Entry entry{tool_name,   std::move(description),      std::move(sender), persisted->second,
                core::now(), is_user_only_tool(tool_name)};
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

Result<void, PromptError> PermissionState::resolve(const core::Uuid& work_item_id,
                                                   std::string_view request_id, PermissionAction action) {
  auto guard = ctx_->work_items->lock_item(work_item_id);
  auto entry = take(work_item_id, request_id);
  if (!entry) {
    return unexpected(
        PromptError{PromptError::Kind::NotFound,
                    "no pending permission request " + std::string(request_id) + " for this session"});
  }
  const core::PromptResolution status = action == PermissionAction::Approve ? core::PromptResolution::Approved
                                        : action == PermissionAction::Deny
                                            ? core::PromptResolution::Denied
                                            : core::PromptResolution::AlwaysAllowed;
  emit_prompt_resolved(*ctx_, work_item_id, std::string(request_id), core::PromptKind::Permission, status);
  guard.unlock();
  if (action == PermissionAction::AlwaysAllow) {
    auto key = engine::prompts::always_allow_key(entry->tool_name);
    auto generation = ctx_->process_manager->process_generation(work_item_id);
    if (key && generation) grants_.grant(work_item_id, *generation, std::string(*key));
  }
  // The requester may have gone; its send failing changes nothing here.
  (void)entry->responder.send(action);
  return {};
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

std::vector<PendingPermissionInfo> PermissionState::pending_snapshot(
    const std::optional<core::Uuid>& work_item_id) const {
  std::vector<PendingPermissionInfo> snapshot;
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : pending_) {
    if (work_item_id && key.first != *work_item_id) continue;
    snapshot.push_back(PendingPermissionInfo{key.second, key.first, entry.tool_name, entry.description,
                                             entry.row_sequence, entry.created_at, entry.user_only});
  }
  return snapshot;
}

void PermissionState::register_adapter_approval(std::string permission_id, AdapterApproval approval) {
  std::lock_guard lock(adapter_mutex_);
  adapter_approvals_.insert_or_assign(std::move(permission_id), std::move(approval));
}

std::map<std::string, AdapterApproval> PermissionState::codex_approvals_snapshot() const {
  std::lock_guard lock(adapter_mutex_);
  return adapter_approvals_;
}

}  // namespace tavrin::engine::prompts
