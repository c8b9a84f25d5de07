#include "engine/sessions/reader/spawned_task.hpp"

#include <condition_variable>
#include <mutex>

namespace tavrin::engine::sessions::reader {

struct SpawnedTask::State {
  mutable std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

SpawnedTask::SpawnedTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<SpawnedTask> SpawnedTask::start(std::function<void(std::stop_token)> body) {
  auto state = std::make_shared<State>();
  std::shared_ptr<SpawnedTask> task(new SpawnedTask(state));
  task->thread_ = std::jthread([state, body = std::move(body)](std::stop_token stop) {
    body(stop);
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->done_cv.notify_all();
  });
  return task;
}

SpawnedTask::~SpawnedTask() {
  // The task owns what it uses; a handle dropped without abort leaves it running.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id() || !finished()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void SpawnedTask::abort() {
  thread_.request_stop();
}

bool SpawnedTask::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void SpawnedTask::join() {
  std::unique_lock lock(state_->mutex);
  state_->done_cv.wait(lock, [&] { return state_->done; });
}

bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace tavrin::engine::sessions::reader
