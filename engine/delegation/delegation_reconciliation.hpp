#pragma once

// What the output reader needs of delegation: the binding of a delegated child
// session to its run, the settlement of a child whose turn failed or whose
// process ended without a report, the needs-input escalation of a child's
// prompt, and the agent-team inbox poller. The reconciliation itself comes
// with the delegation subsystem; until then a bound child's settlement fails
// with a clear "not available" error and the poller only says it is missing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "engine/sessions/reader/spawned_task.hpp"

namespace tavrin::adapters {
class ManagedProcess;
}
namespace tavrin::engine::orchestration {
class OrchestrationService;
}

namespace tavrin::engine::prompts {
class PermissionState;
class QuestionState;
}  // namespace tavrin::engine::prompts

namespace tavrin::engine::delegation {

/// The run id of a delegated child: the "delegation_run_id" text of its
/// agent-session metadata; none for a session that is not delegated.
std::optional<std::string> work_item_delegation_binding(const core::WorkItemFull& item);

/// What a settlement is told about the session.
struct DelegationSettlement {
  core::Uuid work_item_id;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> superseded;
  std::shared_ptr<orchestration::OrchestrationService> orchestration;
  core::SystemTime now{};
  /// The record as last stored; none when it could not be loaded.
  std::optional<core::WorkItemFull> work_item;
};

/// Records for the parent that a delegated child's turn failed. Nothing to do
/// (success) for a session without a delegation binding.
Result<void, std::string> maybe_finalize_failed_turn_delegation(const DelegationSettlement& settlement,
                                                                std::string_view site,
                                                                std::string_view failure_message);

/// Settles a delegated child whose process ended without reporting. Nothing
/// to do (success) for a session without a delegation binding.
Result<void, std::string> maybe_finalize_abandoned_delegation(const DelegationSettlement& settlement);

/// Starts the needs-input escalation of a child session whose prompt appeared;
/// returns at once.
void spawn_needs_input_update(const core::Uuid& work_item_id,
                              const std::shared_ptr<engine::prompts::PermissionState>& permissions,
                              const std::shared_ptr<engine::prompts::QuestionState>& questions);

/// Starts the inbox poller of the agent team the session's agent created.
engine::sessions::reader::TaskHandle spawn_team_inbox_poller(
    const core::Uuid& work_item_id, std::shared_ptr<adapters::ManagedProcess> agent_stdin);

}  // namespace tavrin::engine::delegation
