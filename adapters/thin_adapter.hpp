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
  std::optional<std::string> conversation_state() const override { return std::nullopt; }
  Result<void, AdapterError> interrupt_turn(ManagedProcess& process) override;
  std::vector<AdapterEvent> parse_line(std::string_view line) override;
  std::optional<std::pair<std::string, std::string>> turn_snapshot() const override { return std::nullopt; }
  void reset_turn_state() override {}
  std::vector<AdapterEvent> flush_events() override { return {}; }

 protected:
  /// Unsupported "{operation} is not available for {display name} in this build".
  AdapterError not_available(std::string_view operation) const;
};

}  // namespace tavrin::adapters
