#pragma once

// The pending permission prompts of every session: requests that an agent's
// `tavrin-mcp` holds open on the loopback server, and approvals that other
// routes ask for on an agent's behalf. Each entry owns the sending half of
// the one-shot channel on which its waiting request receives the decision;
// answering takes the entry out and sends, cancelling drops it (the waiting
// request then sees its channel closed).
//
// Prompts are kept by session and request id together: an answer or a
// cancellation names both, so one session can never settle another's prompt.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "core/oneshot.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "engine/prompts/prompt_response_error.hpp"
#include "engine/prompts/tool_permission_rules.hpp"

namespace tavrin::engine {
class AppContext;
}
namespace tavrin::engine::prompts {
class PendingPromptCounter;
class QuestionState;
}  // namespace tavrin::engine::prompts
namespace tavrin::engine::sessions::launch {
class SessionEventSink;
}

namespace tavrin::engine::prompts {

/// The user's decision on a permission prompt.
enum class PermissionAction { Approve, Deny, AlwaysAllow };

constexpr std::array<std::pair<PermissionAction, std::string_view>, 3> enum_names(PermissionAction) {
  return {{{PermissionAction::Approve, "approve"},
           {PermissionAction::Deny, "deny"},
           {PermissionAction::AlwaysAllow, "always_allow"}}};
}

/// "approve", "deny" or "always_allow".
std::string_view permission_action_name(PermissionAction action);

/// The body of `POST /permission`.
struct McpPermissionRequest {
  std::string request_id;
  std::string session_id;
  std::string tool_name;
  std::string description;
  std::optional<std::map<std::string, core::JsonValue>> details;

  static constexpr std::string_view record_name = "McpPermissionRequest";
  static void fields(auto& f, auto& self) {
    f.field("request_id", self.request_id);
    f.field("session_id", self.session_id);
    f.field("tool_name", self.tool_name);
    f.field("description", self.description);
    f.field("details", self.details);
  }
};

/// A snapshot of one pending permission prompt.
struct PendingPermissionInfo {
  std::string id;
  core::Uuid work_item_id;
  std::string tool_name;
  std::string description;
  std::uint64_t row_sequence = 0;
  core::SystemTime created_at{};
  bool user_only = false;
  /// The `prompt_pending` row as persisted.
  std::optional<core::JsonValue> prompt_row;
};

/// Why a prompt could not be answered.
struct PromptError {
  enum class Kind { NotFound };
  Kind kind = Kind::NotFound;
  std::string message;
  std::string_view code() const { return "not_found"; }
  const std::string& display() const { return message; }
};

/// An approval that an agent asked for through its adapter (a Codex approval
/// request, an ACP permission request), waiting for the user's answer.
struct AdapterApproval {
  /// The agent's own request id; the answer to the agent quotes it.
  std::string request_id;
  core::Uuid work_item_id;
  std::string tool_name;
  std::string description;
  /// The `prompt_pending` row's value; none when it could not be made.
  std::optional<core::JsonValue> row;
  std::uint64_t row_sequence = 0;
  core::SystemTime registered_at{};
};

/// Who answered a prompt, copied into its `prompt_resolved` row as given.
struct ResolvedBy {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

/// How a prompt is answered: by whom, and whether an agent answers on the
/// user's behalf (a delegation parent), which user-only prompts refuse and
/// which turns "always allow" into a single approval.
struct ResolveOptions {
  ResolvedBy resolved_by;
  bool answered_by_agent = false;
  /// Told once the prompt is settled, so the tray can update; may be null.
  engine::sessions::launch::SessionEventSink* events = nullptr;
};

/// The refusal texts of a user-only prompt answered by an agent.
inline constexpr std::string_view kFeedbackUserOnlyMessage =
    "this is a report to the Tavrin team (tv_submit_feedback); only the user may approve sending it, from "
    "Tavrin on the desktop, the web portal or the mobile app";
inline constexpr std::string_view kComputerUseUserOnlyMessage =
    "this is a computer-use access prompt (tv_computer_use); only the user may answer it, from Tavrin on "
    "the desktop, the web portal or the mobile app";

/// A registered approval prompt: its key and the decision's receiver.
struct ApprovalPrompt {
  core::Uuid work_item_id;
  std::string prompt_id;
  core::OneShotReceiver<PermissionAction> receiver;
};

class PermissionState {
 public:
  PermissionState(std::shared_ptr<AppContext> ctx,
                  std::shared_ptr<engine::prompts::PendingPromptCounter> counter);

  /// Persists the `prompt_pending` row, records the prompt under (work item,
  /// request id) replacing an older one, counts it (the session goes to
  /// waiting with its first prompt) and returns the decision's receiver; an
  /// error when the row could not be persisted (nothing else happens then).
  Result<core::OneShotReceiver<PermissionAction>, std::string> register_pending_permission(
      const core::Uuid& work_item_id, const McpPermissionRequest& request);

  /// Records an approval prompt for a pseudo-tool ("tv_submit_feedback",
  /// "tv_computer_use") the same way; `content` is shown as the details.
  Result<ApprovalPrompt, std::string> register_approval_prompt(std::string_view tool_name,
                                                               const core::Uuid& work_item_id,
                                                               std::string description,
                                                               core::JsonValue content);

  /// Answers the session's prompt `prompt_id`: a held loopback request gets
  /// the effective decision first, then an "always allow" is remembered for
  /// the live agent process, the `prompt_resolved` row is written and the
  /// relay gets the session's pending-actions snapshot. An adapter approval
  /// is delivered through the agent's adapter while taken out of the
  /// registry (one answer at a time); when the adapter refuses, or the
  /// session has no live process, it goes back and nothing is recorded.
  /// Only the delivery's failures reach the caller; bookkeeping is logged.
  Result<void, PromptResponseError> resolve(const core::Uuid& work_item_id, std::string_view prompt_id,
                                            PermissionAction action, const ResolveOptions& options = {});

  /// The questions registry, read for the pending-actions snapshot.
  void set_questions(std::weak_ptr<const QuestionState> questions) { questions_ = std::move(questions); }

  /// Withdraws one prompt with a reason; its waiter sees the channel closed.
  /// False when it was no longer pending.
  bool cancel_prompt(const core::Uuid& work_item_id, std::string_view prompt_id, std::string_view reason);

  /// Withdraws every pending prompt of the session (it stopped); returns how many.
  std::size_t cancel_work_item(const core::Uuid& work_item_id, std::string_view reason);
  /// The same for a caller that already holds the work item's lock.
  std::size_t cancel_work_item_locked(const core::Uuid& work_item_id, std::string_view reason);

  /// Copies of the pending prompts, of one session when given.
  std::vector<PendingPermissionInfo> pending_snapshot(const std::optional<core::Uuid>& work_item_id) const;

  /// The "always allow" answers of live agent processes.
  engine::prompts::AlwaysAllowGrants& grants() { return grants_; }

  /// Records an adapter approval under (its work item, permission id); an
  /// entry with the same key is replaced.
  void register_adapter_approval(std::string permission_id, AdapterApproval approval);
  /// Copies of the pending adapter approvals with their permission ids, of
  /// one session when given.
  std::vector<std::pair<std::string, AdapterApproval>> codex_approvals_snapshot(
      const std::optional<core::Uuid>& work_item_id = std::nullopt) const;

 private:
  struct Entry {
    std::string tool_name;
    std::string description;
    core::OneShotSender<PermissionAction> responder;
    std::uint64_t row_sequence = 0;
    core::SystemTime created_at{};
    bool user_only = false;
    std::optional<core::JsonValue> prompt_row;
  };
  using Key = std::pair<core::Uuid, std::string>;

  Result<core::OneShotReceiver<PermissionAction>, std::string> register_prompt(
      const core::Uuid& work_item_id, std::string request_id, std::string tool_name, std::string description,
      std::optional<std::map<std::string, core::JsonValue>> details);
  std::optional<Entry> take(const core::Uuid& work_item_id, std::string_view request_id);
  Result<void, PromptResponseError> resolve_adapter_approval(const core::Uuid& work_item_id,
                                                             std::string_view permission_id,
                                                             PermissionAction action,
                                                             const ResolveOptions& options);
  void after_resolution(const core::Uuid& work_item_id, const ResolveOptions& options);

  std::shared_ptr<AppContext> ctx_;
  std::shared_ptr<engine::prompts::PendingPromptCounter> counter_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> pending_;
  engine::prompts::AlwaysAllowGrants grants_;
  mutable std::mutex adapter_mutex_;
  std::map<Key, AdapterApproval> adapter_approvals_;
  std::weak_ptr<const QuestionState> questions_;
};

/// The decision a requester receives: "always allow" only from the user, on
/// an ordinary prompt of a tool that may be always allowed; else approve.
PermissionAction effective_decision(PermissionAction requested, std::string_view tool_name, bool user_only,
                                    bool answered_by_agent);

/// True when only the user may answer the prompt of this tool.
bool is_user_only_tool(std::string_view tool_name);

}  // namespace tavrin::engine::prompts
