#pragma once

// Consent for two agent tools that are not tool calls of the agent's own
// harness: sending a feedback report and controlling the desktop. Their
// routes ask through the same permission prompts as ordinary tool calls and
// hold the agent's request open until the user decides; unlike a held
// permission request, the connection is watched, and when the agent goes
// away the prompt is withdrawn.
//
// A route starts the approval with `begin_approval` and returns the held
// outcome; the connection waits for the decision or the client's
// disconnection, settles the prompt count and asks the route's `finish` for
// the reply.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/mcp_http_server/reply.hpp"
#include "engine/prompts/permission_state.hpp"

namespace tavrin::engine::mcp_http_server {

struct ServerContext;

enum class ApprovalKind { Feedback, ComputerUse };

enum class FeedbackApprovalOutcome { Approved, Denied, NotApproved, Failed };
enum class ComputerUseApprovalOutcome {
  Approved,
  ApprovedAlways,
  Denied,
  Cancelled,
  Closed,
  SessionUnavailable,
  Failed
};

/// How a wait for consent ended, before it is mapped per kind.
enum class ApprovalEnd { Decided, Cancelled, Closed, SessionUnavailable, Failed };

/// The outcome of an approval of either kind.
using ApprovalOutcome = std::variant<FeedbackApprovalOutcome, ComputerUseApprovalOutcome>;

/// Maps how the wait ended (with the decision when one came) to the kind's outcome.
ApprovalOutcome approval_outcome(ApprovalKind kind, ApprovalEnd end,
                                 std::optional<engine::prompts::PermissionAction> decision = std::nullopt);

/// "tv_submit_feedback" or "tv_computer_use".
std::string_view approval_tool_name(ApprovalKind kind);
/// "feedback_cancelled" or "computer_use_cancelled".
std::string_view approval_cancel_reason(ApprovalKind kind);

/// What a route asks consent for.
struct ApprovalRequest {
  ApprovalKind kind = ApprovalKind::Feedback;
  core::Uuid work_item_id;
  /// Shown to the user.
  std::string description;
  core::JsonValue content;
  /// When the work item cannot be found: go on anyway (without a status test).
  bool proceed_without_work_item = false;
};

/// An approval waiting on the user, as a route hands it to the connection.
struct HeldApproval {
  ApprovalKind kind = ApprovalKind::Feedback;
  engine::prompts::ApprovalPrompt prompt;
  /// The route's reply for the outcome.
  std::function<Reply(const ApprovalOutcome&)> finish;
};

/// Checks the session (ready, running or waiting) and registers the prompt.
/// The held approval, or the outcome at once (session unavailable, or the
/// registration failed); nothing is registered or counted then. Blocking.
Result<engine::prompts::ApprovalPrompt, ApprovalOutcome> begin_approval(ServerContext& server,
                                                                        const ApprovalRequest& request);

}  // namespace tavrin::engine::mcp_http_server
