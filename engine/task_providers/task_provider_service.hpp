#pragma once

// The one service over every task provider, for the window, the agents and
// remote clients. Built over the forge service, the provider registry, the
// instance and token stores, the audit log and the release flags.

#include <filesystem>
#include <memory>

#include "engine/forge/forge_service.hpp"
#include "engine/task_providers/release_features.hpp"
#include "engine/task_providers/task_provider_registry.hpp"

namespace tavrin::engine::task_providers {

/// task-provider-instances.json; not loaded at construction.
class TaskProviderInstanceStore {
 public:
  explicit TaskProviderInstanceStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// task-provider-tokens.json with its lock file; not loaded at construction.
class TaskProviderTokenStore {
 public:
  TaskProviderTokenStore(std::filesystem::path path, std::filesystem::path lock_path)
      : path_(std::move(path)), lock_path_(std::move(lock_path)) {}
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path lock_path_;
};

class TaskProviderService {
 public:
  TaskProviderService(std::shared_ptr<forge::ForgeService> forge, TaskProviderRegistry registry,
                      std::shared_ptr<TaskProviderInstanceStore> instances,
                      std::shared_ptr<TaskProviderTokenStore> tokens, std::filesystem::path audit_log,
                      ReleaseFeatures features)
      : forge_(std::move(forge)),
        registry_(std::move(registry)),
        instances_(std::move(instances)),
        tokens_(std::move(tokens)),
        audit_log_(std::move(audit_log)),
        features_(features) {}

  const TaskProviderRegistry& registry() const { return registry_; }
  /// Whether the Jira and Linear providers are offered by this build.
  const ReleaseFeatures& features() const { return features_; }

 private:
  std::shared_ptr<forge::ForgeService> forge_;
  TaskProviderRegistry registry_;
  std::shared_ptr<TaskProviderInstanceStore> instances_;
  std::shared_ptr<TaskProviderTokenStore> tokens_;
  std::filesystem::path audit_log_;
  ReleaseFeatures features_;
};

}  // namespace tavrin::engine::task_providers
