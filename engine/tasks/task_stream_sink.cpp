#include "engine/tasks/task_runner.hpp"

#include "core/log.hpp"

namespace tavrin::engine::tasks {

void TaskStreamSink::push(TaskStreamEvent event, std::size_t size_estimate) {
  pending_events_ += 1;
  pending_bytes_ += size_estimate;
  if (!sender_ || !sender_->send(std::move(event))) {
    pending_events_ -= 1;
    pending_bytes_ -= size_estimate;
    log::warn("tavrin_engine::tasks::task_stream", "task stream event dropped because the coalescer stopped");
  }
}

}  // namespace tavrin::engine::tasks
