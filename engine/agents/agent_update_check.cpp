#include "engine/agents/agent_update_check.hpp"

#include "adapters/agents_file.hpp"
#include "adapters/registry.hpp"

namespace tavrin::engine::agents {

UpdateCheckPassSteps default_update_check_steps(
    const std::shared_ptr<engine::harnesses::HarnessUpdateService>& service) {
  return UpdateCheckPassSteps{[service] { return service->refresh_acp_catalog(); },
                              [service](std::string agent_id, engine::harnesses::PassCatalog catalog) {
                                return engine::harnesses::spawn_update_check_task(
                                    service, std::move(agent_id), std::move(catalog));
                              }};
}

Result<std::vector<std::pair<std::string, engine::harnesses::HarnessUpdateStatus>>, std::string>
check_updates_for_all_agents(const std::shared_ptr<engine::harnesses::HarnessUpdateService>& service,
                             UpdateCheckPassSteps steps) {
  if (!steps.refresh_catalog || !steps.start_check) steps = default_update_check_steps(service);
  auto file = adapters::load_agents_file(service->agents_file(), service->harnesses());
  if (!file) return unexpected(std::move(file.error()));

  std::vector<std::string> targets;
  bool needs_catalog = false;
  for (const auto& entry : file->agents) {
    auto harness = service->harnesses().get(entry.id);
    if (!harness || adapters::is_none(harness->latest_version_source)) continue;
    needs_catalog |=
        std::holds_alternative<adapters::AcpCatalogVersionSource>(harness->latest_version_source);
    targets.push_back(entry.id);
  }
  engine::harnesses::PassCatalog catalog;
  if (needs_catalog) {
    catalog =
        std::make_shared<const Result<engine::harnesses::AcpCatalog, std::string>>(steps.refresh_catalog());
  }
  std::vector<engine::harnesses::UpdateCheckTask> tasks;
  for (const auto& id : targets) tasks.push_back(steps.start_check(id, catalog));
  std::vector<std::pair<std::string, engine::harnesses::HarnessUpdateStatus>> statuses;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    statuses.push_back(engine::harnesses::await_update_check(*service, targets[i], std::move(tasks[i])));
  }
  return statuses;
}

Result<std::pair<std::string, engine::harnesses::HarnessUpdateStatus>, std::string> spawn_check(
    const std::shared_ptr<engine::harnesses::HarnessUpdateService>& service, std::string agent_id) {
  try {
    auto task = engine::harnesses::spawn_update_check_task(service, agent_id, nullptr);
    return engine::harnesses::await_update_check(*service, std::move(agent_id), std::move(task));
  } catch (const std::exception& error) {
    return unexpected(std::string("Harness update check task failed: ") + error.what());
  }
}

}  // namespace tavrin::engine::agents
