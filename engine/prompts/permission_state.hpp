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
#include "engine/prompts/tool_permission_rules.hpp"

namespace tavrin::engine {
class AppContext;
}
namespace tavrin::engine::prompts {
class PendingPromptCounter;
}  // namespace tavrin::engine::prompts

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

  /// Answers the prompt `request_id` of the session: writes the resolution
  /// row, remembers an "always allow" for the live agent process, and hands
  /// the decision to the waiting request. NotFound when no such prompt waits.
  Result<void, PromptError> resolve(const core::Uuid& work_item_id, std::string_view request_id,
                                    PermissionAction action);

  /// Withdraws one prompt with a reason; its waiter sees the channel closed.
  /// False when it was no longer pending.
  bool cancel_prompt(const core::Uuid& work_item_id, std::string_view prompt_id, std::string_view reason);

  /// Withdraws every pending prompt of the session (it stopped); returns how many.
  std::size_t cancel_work_item(const core::Uuid& work_item_id, std::string_view reason);

  /// Copies of the pending prompts, of one session when given.
  std::vector<PendingPermissionInfo> pending_snapshot(const std::optional<core::Uuid>& work_item_id) const;

  /// The "always allow" answers of live agent processes.
  engine::prompts::AlwaysAllowGrants& grants() { return grants_; }

  /// Records an adapter approval under its permission id; an entry with the
  /// same id is replaced.
  void register_adapter_approval(std::string permission_id, AdapterApproval approval);
  /// Copies of the pending adapter approvals, by permission id.
  std::map<std::string, AdapterApproval> codex_approvals_snapshot() const;

 private:
  struct Entry {
    std::string tool_name;
    std::string description;
    core::OneShotSender<PermissionAction> responder;
    std::uint64_t row_sequence = 0;
    core::SystemTime created_at{};
    bool user_only = false;
  };
  using Key = std::pair<core::Uuid, std::string>;

  Result<core::OneShotReceiver<PermissionAction>, std::string> register_prompt(
      const core::Uuid& work_item_id, std::string request_id, std::string tool_name, std::string description,
      std::optional<std::map<std::string, core::JsonValue>> details);
  std::optional<Entry> take(const core::Uuid& work_item_id, std::string_view request_id);

  std::shared_ptr<AppContext> ctx_;
  std::shared_ptr<engine::prompts::PendingPromptCounter> counter_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> pending_;
  engine::prompts::AlwaysAllowGrants grants_;
  mutable std::mutex adapter_mutex_;
  std::map<std::string, AdapterApproval> adapter_approvals_;
};

/// True when only the user may answer the prompt of this tool.
bool is_user_only_tool(std::string_view tool_name);

}  // namespace tavrin::engine::prompts
