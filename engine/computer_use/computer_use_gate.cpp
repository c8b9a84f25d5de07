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

bool ComputerUseGate::grant(const core::Uuid& session_id, std::string application) {
  std::lock_guard lock(mutex_);
  if (ending_.contains(session_id)) return false;
  grants_[session_id].insert(std::move(application));
  return true;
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

bool ComputerUseGate::session_ending(const core::Uuid& session_id) const {
  std::lock_guard lock(mutex_);
  return ending_.contains(session_id);
}

SessionEndingMark acquire_session_ending_mark(std::shared_ptr<ComputerUseGate> gate,
                                              const core::Uuid& session_id) {
  if (!gate) return {};
  {
    std::lock_guard lock(gate->mutex_);
    ++gate->ending_[session_id];
  }
  (void)gate->end_session_grants(session_id, GrantEndReason::SessionEnded);
  return SessionEndingMark(std::move(gate), session_id);
}

SessionEndingMark::SessionEndingMark(SessionEndingMark&& other) noexcept
    : gate_(std::move(other.gate_)), session_id_(other.session_id_) {}

SessionEndingMark& SessionEndingMark::operator=(SessionEndingMark&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    session_id_ = other.session_id_;
  }
  return *this;
}

SessionEndingMark::~SessionEndingMark() {
  release();
}

void SessionEndingMark::release() {
  std::shared_ptr<ComputerUseGate> gate = std::move(gate_);
  if (!gate) return;
  (void)gate->end_session_grants(session_id_, GrantEndReason::SessionEnded);
  std::lock_guard lock(gate->mutex_);
  auto entry = gate->ending_.find(session_id_);
  if (entry != gate->ending_.end() && --entry->second == 0) gate->ending_.erase(entry);
}

}  // namespace tavrin::engine::computer_use
