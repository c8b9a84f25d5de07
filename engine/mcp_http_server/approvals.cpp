#include "engine/mcp_http_server/approvals.hpp"

#include "engine/app_context.hpp"
#include "engine/mcp_http_server/server_context.hpp"

namespace tavrin::engine::mcp_http_server {

std::string_view approval_tool_name(ApprovalKind kind) {
  return kind == ApprovalKind::Feedback ? "tv_submit_feedback" : "tv_computer_use";
}

std::string_view approval_cancel_reason(ApprovalKind kind) {
  return kind == ApprovalKind::Feedback ? "feedback_cancelled" : "computer_use_cancelled";
}

ApprovalOutcome approval_outcome(ApprovalKind kind, ApprovalEnd end,
                                 std::optional<engine::prompts::PermissionAction> decision) {
  using engine::prompts::PermissionAction;
  if (kind == ApprovalKind::Feedback) {
    switch (end) {
      case ApprovalEnd::Decided:
        return decision == PermissionAction::Deny ? FeedbackApprovalOutcome::Denied
                                                  : FeedbackApprovalOutcome::Approved;
      case ApprovalEnd::Failed:
        return FeedbackApprovalOutcome::Failed;
      default:
        return FeedbackApprovalOutcome::NotApproved;
    }
  }
  switch (end) {
    case ApprovalEnd::Decided:
      if (decision == PermissionAction::Deny) return ComputerUseApprovalOutcome::Denied;
      if (decision == PermissionAction::AlwaysAllow) return ComputerUseApprovalOutcome::ApprovedAlways;
      return ComputerUseApprovalOutcome::Approved;
    case ApprovalEnd::Cancelled:
      return ComputerUseApprovalOutcome::Cancelled;
    case ApprovalEnd::Closed:
      return ComputerUseApprovalOutcome::Closed;
    case ApprovalEnd::SessionUnavailable:
      return ComputerUseApprovalOutcome::SessionUnavailable;
    case ApprovalEnd::Failed:
      return ComputerUseApprovalOutcome::Failed;
  }
  return ComputerUseApprovalOutcome::Failed;
}

Result<engine::prompts::ApprovalPrompt, ApprovalOutcome> begin_approval(ServerContext& server,
                                                                        const ApprovalRequest& request) {
  auto item = server.app->work_items->get(request.work_item_id);
  if (item) {
    const auto status = item->status;
    if (status != core::WorkItemStatus::Ready && status != core::WorkItemStatus::Running &&
        status != core::WorkItemStatus::Waiting) {
      return unexpected(approval_outcome(request.kind, ApprovalEnd::SessionUnavailable));
    }
  } else if (item.error().kind() != core::CoreError::Kind::WorkItemNotFound ||
             !request.proceed_without_work_item) {
    return unexpected(approval_outcome(request.kind, ApprovalEnd::SessionUnavailable));
  }
  auto prompt = server.permissions->register_approval_prompt(
      approval_tool_name(request.kind), request.work_item_id, request.description, request.content);
  if (!prompt) return unexpected(approval_outcome(request.kind, ApprovalEnd::Failed));
  return std::move(*prompt);
}

}  // namespace tavrin::engine::mcp_http_server
