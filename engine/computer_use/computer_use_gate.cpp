#include "engine/computer_use/computer_use_gate.hpp"

#include <array>

#include "core/log.hpp"

namespace tavrin::engine::computer_use {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::computer_use::gate";
}  // namespace

std::string_view grant_end_reason_name(GrantEndReason reason) {
  constexpr std::array<std::string_view, 3> names = {"session_ended", "archived", "turn_ended"};
  return names[static_cast<std::size_t>(reason)];
}

void ComputerUseGate::grant(const core::Uuid& session_id, std::string application) {
  std::lock_guard lock(mutex_);
  grants_[session_id].insert(std::move(application));
}

bool ComputerUseGate::end_session_grants(const core::Uuid& session_id, GrantEndReason reason) {
  {
    std::lock_guard lock(mutex_);
    auto entry = grants_.find(session_id);
    if (entry == grants_.end()) return false;
    grants_.erase(entry);
  }
  log::info(kTarget, "computer use: grants of session {} ended ({})", session_id.to_string(),
            grant_end_reason_name(reason));
  return true;
}

void ComputerUseGate::cancel_session_actions(const core::Uuid& session_id) {
  if (cancel_actions_) cancel_actions_(session_id);
}

std::set<std::string> ComputerUseGate::grants(const core::Uuid& session_id) const {
  std::lock_guard lock(mutex_);
  auto entry = grants_.find(session_id);
  return entry == grants_.end() ? std::set<std::string>{} : entry->second;
}

}  // namespace tavrin::engine::computer_use
