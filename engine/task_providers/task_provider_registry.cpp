#include "engine/task_providers/task_provider_registry.hpp"

namespace tavrin::engine::task_providers {

namespace {

template <TaskProviderKind K>
class StatelessProvider final : public TaskProvider {
 public:
  TaskProviderKind kind() const override { return K; }
};

}  // namespace

TaskProviderRegistry make_task_provider_registry() {
  TaskProviderRegistry registry;
  registry.emplace(TaskProviderKind::Boards, std::make_shared<StatelessProvider<TaskProviderKind::Boards>>());
  registry.emplace(TaskProviderKind::GithubIssues,
                   std::make_shared<StatelessProvider<TaskProviderKind::GithubIssues>>());
  registry.emplace(TaskProviderKind::Jira, std::make_shared<StatelessProvider<TaskProviderKind::Jira>>());
  registry.emplace(TaskProviderKind::Linear, std::make_shared<StatelessProvider<TaskProviderKind::Linear>>());
  return registry;
}

bool is_complete_task_provider_registry(const TaskProviderRegistry& registry) {
  if (registry.size() != 4) return false;
  for (const auto& [kind, provider] : registry) {
    if (!provider || provider->kind() != kind) return false;
  }
  return true;
}

}  // namespace tavrin::engine::task_providers
