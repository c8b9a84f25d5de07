#pragma once

// Whether newer releases of the agents' programs exist: one pass over every
// configured agent whose harness names where its releases are published,
// with at most one ACP catalogue lookup per pass.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "engine/harnesses/harness_update_service.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

/// What a pass does outside: the catalogue lookup and the start of one check.
struct UpdateCheckPassSteps {
  std::function<Result<engine::harnesses::AcpCatalog, std::string>()> refresh_catalog;
  std::function<engine::harnesses::UpdateCheckTask(std::string agent_id,
                                                   engine::harnesses::PassCatalog catalog)>
      start_check;
};

/// The steps of `service` itself.
UpdateCheckPassSteps default_update_check_steps(
    const std::shared_ptr<engine::harnesses::HarnessUpdateService>& service);

/// Checks every entry of agents.yaml (merged with the defaults) whose id is
/// a registered harness with a version source, concurrently, and returns
/// (agent id, status) in the loader's order; every selected agent gets a
/// status. Fails only when agents.yaml cannot be read.
Result<std::vector<std::pair<std::string, engine::harnesses::HarnessUpdateStatus>>, std::string>
check_updates_for_all_agents(const std::shared_ptr<engine::harnesses::HarnessUpdateService>& service,
                             UpdateCheckPassSteps steps = {});

/// The check of one named agent. Error: "Harness update check task failed: {}".
Result<std::pair<std::string, engine::harnesses::HarnessUpdateStatus>, std::string> spawn_check(
    const std::shared_ptr<engine::harnesses::HarnessUpdateService>& service, std::string agent_id);

}  // namespace tavrin::engine::agents
