#pragma once

// After a prompt of a session is settled, the relay learns which of the
// session's prompts still wait: the full lists of pending permission,
// question and plan prompt ids, stamped with the session's current sequence
// number and context generation. Every snapshot is whole, never a delta, so
// one that is lost while the relay is down is repaired by the next.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::prompts {

class PermissionState;
class QuestionState;

struct PendingActionsSnapshot {
  std::string session_id;
  std::uint64_t sequence = 0;
  std::uint64_t context_generation = 0;
  std::vector<std::string> permission_ids;
  std::vector<std::string> question_ids;
  std::vector<std::string> plan_ids;

  /// The compact frame: `type`, `session_id`, `sequence`,
  /// `context_generation`, `prompt_ids` (permissions, questions, plans),
  /// `permission_ids`, `question_ids`, `plan_ids`, in this order.
  Result<std::string, std::string> serialize() const;
};

/// Builds the session's snapshot from the registries and its log and sends
/// it on the relay link. Every failure is logged; none reaches the caller.
/// An absent registry counts as empty.
void broadcast_pending_actions_snapshot(AppContext& ctx, const PermissionState* permissions,
                                        const QuestionState* questions, const core::Uuid& work_item_id);

/// The same under the work item's lock, so the snapshot follows the rows
/// and status changes of the resolution that caused it.
void broadcast_pending_actions_snapshot_locked(AppContext& ctx, const PermissionState* permissions,
                                               const QuestionState* questions,
                                               const core::Uuid& work_item_id);

}  // namespace tavrin::engine::prompts
