#pragma once

// The part of an adapter that the session subsystems have not filled in yet:
// the process-driving operations answer with a clear "not available" error
// instead of pretending to work. The concrete adapters derive from it and
// give the answers callers already rely on (ids, modes, detection).

#include <string>

#include "adapters/traits.hpp"

namespace tavrin::adapters {

class ThinAdapter : public AgentAdapter {
 public:
  Result<std::shared_ptr<ManagedProcess>, AdapterError> spawn(const SpawnConfig& config) override;
  Result<ConversationStart, AdapterError> begin_conversation(ManagedProcess& process,
                                                             const ConversationSettings& settings) override;
  Result<void, AdapterError> send_turn(ManagedProcess& process, const UserTurn& turn) override;
  std::optional<std::string> current_model() const override { return std::nullopt; }
  Result<void, AdapterError> interrupt_turn(ManagedProcess& process) override;
  Result<std::vector<AdapterEvent>, AdapterError> parse_line(std::string_view line) override;
  std::optional<StreamingSnapshot> streaming_snapshot() const override { return std::nullopt; }
  void clear_streaming() override {}
  std::vector<AdapterEvent> take_streaming_rows() override { return {}; }

 protected:
  /// Unsupported "{operation} is not available for {display name} in this build".
  AdapterError not_available(std::string_view operation) const;
};

}  // namespace tavrin::adapters
