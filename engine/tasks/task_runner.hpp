#pragma once

// Task runs (workspace launch configurations and tasks started as child
// processes) and the stream that coalesces their output for remote watchers.
// Starting runs comes with the task runner; a host built now has a runner
// with no active run, which it cancels and drains in order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/channel.hpp"
#include "engine/tasks/task_types.hpp"

namespace tavrin::engine::tasks {

/// Where task output and state changes go.
class TaskEventSink {
 public:
  virtual ~TaskEventSink() = default;

  /// A run started, became ready or ended.
  virtual void run_state_changed(const TaskRunState& state) = 0;
  /// One line of a run's output.
  virtual void output_line(const TaskOutputLine& line) = 0;
  /// A run left the runner's table.
  virtual void run_removed(const TaskRunState& state) = 0;
};

/// The road of task events to the coalescer that turns them into the
/// `task_state` and `task_output` frames of remote watchers, with the count
/// of events and bytes on their way.
class TaskStreamSink {
 public:
  TaskStreamSink() {
    auto [sender, receiver] = core::unbounded_channel<TaskStreamEvent>();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  /// Counts the event and its size estimate as pending and hands it to the
  /// coalescer; when the coalescer has stopped the event is dropped, the
  /// counts are restored and "task stream event dropped because the
  /// coalescer stopped" is logged.
  void push(TaskStreamEvent event, std::size_t size_estimate);
  /// The coalescer's end of the road (taken once).
  std::optional<core::Receiver<TaskStreamEvent>> take_receiver() {
    auto taken = std::move(receiver_);
    receiver_.reset();
    return taken;
  }
  /// The coalescer took `count` events of `bytes` in total off the road.
  void delivered(std::uint64_t count, std::uint64_t bytes) {
    pending_events_ -= count;
    pending_bytes_ -= bytes;
  }
  std::uint64_t pending_events() const { return pending_events_; }
  std::uint64_t pending_bytes() const { return pending_bytes_; }

  /// Waits at most `limit` for the coalescer to confirm that it drained what
  /// it holds; true when confirmed (at once when it holds nothing).
  bool drain(std::chrono::milliseconds /*limit*/) { return true; }

 private:
  std::optional<core::Sender<TaskStreamEvent>> sender_;
  std::optional<core::Receiver<TaskStreamEvent>> receiver_;
  std::atomic<std::uint64_t> pending_events_{0};
  std::atomic<std::uint64_t> pending_bytes_{0};
};

class TaskRunner {
 public:
  /// The bound of `cancel_all`.
  static constexpr std::chrono::seconds kCancelBound{5};

  enum class CancelOutcome { Finished, TimedOut };

  explicit TaskRunner(std::shared_ptr<TaskEventSink> sink) : sinks_{std::move(sink)} {}

  /// Adds a further sink that hears every task event.
  void add_event_sink(std::shared_ptr<TaskEventSink> sink) { sinks_.push_back(std::move(sink)); }
  /// Cancels every active run and waits for each to end, all within 5 s.
  CancelOutcome cancel_all() { return CancelOutcome::Finished; }
  /// The number of active runs.
  std::size_t active_count() const { return 0; }

 private:
  std::vector<std::shared_ptr<TaskEventSink>> sinks_;
};

}  // namespace tavrin::engine::tasks
