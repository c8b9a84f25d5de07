#pragma once

// The assistant wake cycle. The engine context holds it once the host built
// it; the hooks the context calls around a session's status are declared
// here, and the wake cycle itself comes with its own subsystem.

#include <memory>
#include <optional>
#include <string>

#include "core/uuid.hpp"

namespace tavrin::engine::orchestration {
class OrchestrationService;
}

namespace tavrin::engine::assistants {

/// What a status hook learned about the assistant of a session.
struct AssistantWakeContext {
  std::string assistant_id;
  core::Uuid work_item_id;
};

class AssistantWakeService {
 public:
  virtual ~AssistantWakeService() = default;

  /// Updates the wake bookkeeping for a session's status change; the wake
  /// context of the session's assistant, or none.
  virtual std::optional<AssistantWakeContext> note_session_status_change(const core::Uuid& work_item_id) = 0;
  /// Emits the wake events of a turn start and publishes that the assistant resumed.
  virtual void on_session_turn_event(const AssistantWakeContext& context) = 0;
  /// Starts the delegation inbox wakes of the coordinator assistants.
  virtual void spawn_delegation_inbox_wakes(const AssistantWakeContext& context) = 0;
  /// The orchestration service the wake service was bound to, while it
  /// lives; none when it was never bound.
  virtual std::shared_ptr<orchestration::OrchestrationService> bound_orchestration_handle() const {
    return nullptr;
  }
};

}  // namespace tavrin::engine::assistants
