#include "adapters/thin_adapter.hpp"

namespace tavrin::adapters {

AdapterError ThinAdapter::not_available(std::string_view operation) const {
  return AdapterError::unsupported(std::string(operation) + " is not available for " + display_name() +
                                   " in this build");
}

Result<std::shared_ptr<ManagedProcess>, AdapterError> ThinAdapter::spawn(const SpawnConfig&) {
  return unexpected(not_available("spawn"));
}

Result<ConversationStart, AdapterError> ThinAdapter::begin_conversation(ManagedProcess&,
                                                                        const ConversationSettings&) {
  return unexpected(not_available("begin_conversation"));
}

Result<void, AdapterError> ThinAdapter::send_turn(ManagedProcess&, const UserTurn&) {
  return unexpected(not_available("send_turn"));
}

Result<void, AdapterError> ThinAdapter::interrupt_turn(ManagedProcess&) {
  return unexpected(not_available("interrupt_turn"));
}

Result<std::vector<AdapterEvent>, AdapterError> ThinAdapter::parse_line(std::string_view) {
  return std::vector<AdapterEvent>{};
}

}  // namespace tavrin::adapters
