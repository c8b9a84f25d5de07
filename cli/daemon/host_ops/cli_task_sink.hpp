#pragma once

// The daemon's task event sink: each report becomes a log line, and the
// task stream carries run states, removals and (for runs a remote client
// watches) output lines to remote watchers. A run that ends asks the
// worktree registry for a prompt refresh of its worktree's pull request.

#include <chrono>
#include <memory>

#include "engine/lsp/ide_event_publisher.hpp"
#include "engine/tasks/task_runner.hpp"
#include "engine/worktrees/worktree_registry_service.hpp"

namespace tavrin::cli::daemon {

class CliTaskSink final : public engine::tasks::TaskEventSink {
 public:
  static constexpr std::chrono::seconds kDrainLimit{2};

  /// The stream (a new one when none is given) and, when the host has one, the worktree registry.
  explicit CliTaskSink(std::shared_ptr<engine::lsp::IdeEventPublisher> publisher,
                       std::shared_ptr<engine::tasks::TaskStreamSink> stream = nullptr,
                       std::shared_ptr<engine::worktrees::WorktreeRegistry> worktrees = nullptr);

  /// INFO "Task run state changed"; an ended run's worktree refresh, then a state event.
  void run_state_changed(const engine::tasks::TaskRunState& state) override;
  /// TRACE "Task output: {}"; an output event while the run has a live watch lease.
  void output_line(const engine::tasks::TaskOutputLine& line) override;
  /// INFO "Task run removed"; a removal event.
  void run_removed(const engine::tasks::TaskRunState& state) override;

  /// Drains the task stream coalescer within 2 s; true when confirmed.
  bool drain() { return stream_->drain(kDrainLimit); }
  const std::shared_ptr<engine::tasks::TaskStreamSink>& stream() const { return stream_; }

 private:
  std::shared_ptr<engine::lsp::IdeEventPublisher> publisher_;
  std::shared_ptr<engine::tasks::TaskStreamSink> stream_;
  std::shared_ptr<engine::worktrees::WorktreeRegistry> worktrees_;
};

}  // namespace tavrin::cli::daemon
