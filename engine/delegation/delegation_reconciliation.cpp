#include "engine/delegation/delegation_reconciliation.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace tavrin::engine::delegation {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::delegation";

std::optional<std::string> binding_of(const DelegationSettlement& settlement) {
  if (!settlement.work_item) return std::nullopt;
  return work_item_delegation_binding(*settlement.work_item);
}

}  // namespace

std::optional<std::string> work_item_delegation_binding(const core::WorkItemFull& item) {
  const core::AgentBinding* agent = agent_binding(item.kind);
  if (!agent) return std::nullopt;
  auto it = agent->harness_state.metadata.find("delegation_run_id");
  if (it == agent->harness_state.metadata.end() || !it->second->is_string()) return std::nullopt;
  std::string run_id = it->second->get<std::string>();
  if (run_id.empty()) return std::nullopt;
  return run_id;
}

Result<void, std::string> maybe_finalize_failed_turn_delegation(const DelegationSettlement& settlement,
                                                                std::string_view site,
                                                                std::string_view failure_message) {
  auto run = binding_of(settlement);
  if (!run) return {};
  return unexpected("settling delegation run " + *run + " after a " + std::string(site) + " (" +
                    std::string(failure_message) + ") is not available in this build");
}

Result<void, std::string> maybe_finalize_abandoned_delegation(const DelegationSettlement& settlement) {
  auto run = binding_of(settlement);
  if (!run) return {};
  return unexpected("settling abandoned delegation run " + *run + " is not available in this build");
}

void spawn_needs_input_update(const core::Uuid& work_item_id,
                              const std::shared_ptr<engine::prompts::PermissionState>&,
                              const std::shared_ptr<engine::prompts::QuestionState>&) {
  log::debug(kTarget, "needs-input escalation for {} is not available in this build",
             work_item_id.to_string());
}

engine::sessions::reader::TaskHandle spawn_team_inbox_poller(const core::Uuid& work_item_id,
                                                             std::shared_ptr<adapters::ManagedProcess>) {
  const std::string id = work_item_id.to_string();
  return engine::sessions::reader::SpawnedTask::start([id](std::stop_token) {
    log::warn(kTarget, "agent team inbox polling for {} is not available in this build", id);
  });
}

}  // namespace tavrin::engine::delegation
