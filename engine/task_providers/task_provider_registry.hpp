#pragma once

// The task providers by kind: 0 the organisation's boards, 1 GitHub Issues,
// 2 Jira, 3 Linear. Each reports its own kind; their operations come with
// the task provider subsystems.

#include <map>
#include <memory>
#include <string_view>

namespace tavrin::engine::task_providers {

enum class TaskProviderKind { Boards = 0, GithubIssues = 1, Jira = 2, Linear = 3 };

class TaskProvider {
 public:
  virtual ~TaskProvider() = default;
  /// The kind this provider serves.
  virtual TaskProviderKind kind() const = 0;
};

using TaskProviderRegistry = std::map<TaskProviderKind, std::shared_ptr<const TaskProvider>>;

/// The four providers, built in kind order.
TaskProviderRegistry make_task_provider_registry();

/// True when the registry holds exactly the four kinds, each under its own kind.
bool is_complete_task_provider_registry(const TaskProviderRegistry& registry);

}  // namespace tavrin::engine::task_providers
