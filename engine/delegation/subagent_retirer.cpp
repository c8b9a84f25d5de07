#include "engine/delegation/subagent_retirer.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::delegation {

SubagentRetirer::SubagentRetirer(core::Runtime& runtime, RetireFn retire)
    : runtime_(runtime), retire_(std::move(retire)) {}

bool SubagentRetirer::is_finished_subagent(const core::WorkItemFull& item) {
  if (!item.subagent_of || item.status != core::WorkItemStatus::Ready) return false;
  const core::AgentBinding* agent = item.agent();
  if (!agent) return false;
  auto status = agent->harness_state.metadata.find("delegation_status");
  if (status == agent->harness_state.metadata.end() || !status->second->is_string()) return false;
  const auto& text = status->second->get_ref<const std::string&>();
  return text == "completed" || text == "failed";
}

void SubagentRetirer::observe(const core::WorkItemFull& item) {
  if (!retire_ || !is_finished_subagent(item)) return;
  {
    std::lock_guard lock(mutex_);
    if (!in_flight_.insert(item.id).second) return;
  }
  auto self = shared_from_this();
  const bool started = runtime_.spawn([self, item] {
    self->retire_(item);
    std::lock_guard lock(self->mutex_);
    self->in_flight_.erase(item.id);
  });
  if (!started) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(item.id);
  }
}

bool SubagentRetirer::retiring(const core::Uuid& work_item_id) const {
  std::lock_guard lock(mutex_);
  return in_flight_.contains(work_item_id);
}

}  // namespace tavrin::engine::delegation
