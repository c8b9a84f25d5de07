#pragma once

// A task on a thread of its own, as the output reader starts them (the line
// task, the stderr watcher, the background shell hold, the health check).
// Its handle can ask it to stop; dropping the handle does not stop it, and
// the task keeps whatever it needs alive itself.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace tavrin::engine::sessions::reader {

class SpawnedTask {
 public:
  /// Starts `body` at once; it should return soon after its stop token fires.
  static std::shared_ptr<SpawnedTask> start(std::function<void(std::stop_token)> body);

  SpawnedTask(const SpawnedTask&) = delete;
  SpawnedTask& operator=(const SpawnedTask&) = delete;
  /// Leaves the task running (detached) when it has not ended.
  ~SpawnedTask();

  /// Asks the task to stop; it ends at its next stop check.
  void abort();
  /// True once the body has returned.
  bool finished() const;
  /// Blocks until the body has returned (never from the task itself).
  void join();

 private:
  struct State;
  explicit SpawnedTask(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

using TaskHandle = std::shared_ptr<SpawnedTask>;

/// Sleeps until `deadline` or until `stop` fires; false when it fired.
bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

}  // namespace tavrin::engine::sessions::reader
