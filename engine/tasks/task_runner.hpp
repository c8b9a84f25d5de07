#pragma once

// Task runs (workspace launch configurations and tasks started as child
// processes) and the stream that coalesces their output for remote watchers.
// Starting runs comes with the task runner; a host built now has a runner
// with no active run, which it cancels and drains in order.

#include <chrono>
#include <memory>
#include <vector>

namespace tavrin::engine::tasks {

/// Where task output and state changes go.
class TaskEventSink {
 public:
  virtual ~TaskEventSink() = default;
};

/// The coalescer of task output for remote watchers.
class TaskStreamSink {
 public:
  /// Waits at most `limit` for the coalescer to confirm that it drained what
  /// it holds; true when confirmed (at once when it holds nothing).
  bool drain(std::chrono::milliseconds /*limit*/) { return true; }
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
