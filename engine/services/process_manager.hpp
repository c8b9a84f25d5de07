#pragma once

// Live agent processes, keyed by the work item whose session they serve.
// The session lifecycle starts and stops them; the engine context only needs
// to know which work items have one, and tells the keep-awake service when a
// process starts or stops.

#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/uuid.hpp"

namespace tavrin::engine::services {

/// Told about agent processes starting and stopping.
class ProcessActivityObserver {
 public:
  virtual ~ProcessActivityObserver() = default;
  /// `running` is the number of live agent processes after the change.
  virtual void on_process_started(std::size_t running) = 0;
  virtual void on_process_stopped(std::size_t running) = 0;
};

class ProcessManager {
 public:
  explicit ProcessManager(std::shared_ptr<ProcessActivityObserver> observer);

  /// Records that the work item's agent process is live.
  void track(const core::Uuid& work_item_id);
  /// Records that the work item's agent process has ended.
  void untrack(const core::Uuid& work_item_id);

  /// The ids of the work items that have a live agent process (a copy).
  std::unordered_set<core::Uuid> live_work_item_ids() const;
  /// The number of live agent processes.
  std::size_t running_count() const;

 private:
  std::shared_ptr<ProcessActivityObserver> observer_;
  mutable std::mutex mutex_;
  std::unordered_set<core::Uuid> live_;
};

/// The per-agent pid record files; the engine context fixes their folder.
class AgentPidRegistry {
 public:
  explicit AgentPidRegistry(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace tavrin::engine::services
