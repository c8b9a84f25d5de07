#pragma once

// The orchestration context of a session's live process: the orchestration
// instructions for the session and its first turn, registered beside the
// process. The instructions come with the orchestration subsystems; until then
// a session carries none.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session_row.hpp"

namespace tavrin::core {
struct WorkItemFull;
}  // namespace tavrin::core

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::orchestration {

/// The first turn of a launch: the expanded message with its attachments and
/// context items.
struct FirstTurn {
  std::string text;
  std::vector<core::AttachmentInput> attachments;
  std::vector<core::ContextItem> context_items;
};

struct OrchestrationContext {
  /// The orchestration instructions for the session, if any.
  std::optional<std::string> instructions;
  /// The first turn, once the launch stored it.
  std::optional<FirstTurn> first_turn;
  /// Set once the first turn was handed to the agent.
  std::atomic<bool> first_turn_delivered{false};
  /// Set once the instructions went in front of a turn sent to the live process.
  std::atomic<bool> instructions_delivered{false};
};

/// The orchestration context of a work item's session.
std::shared_ptr<OrchestrationContext> build_orchestration_context(const AppContext& ctx,
                                                                  const core::WorkItemFull& work_item);

}  // namespace tavrin::engine::orchestration
