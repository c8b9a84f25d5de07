#pragma once

// A task run as the task runner reports it to its host: the run's state
// record, one line of its output, and the events the task stream carries to
// remote watchers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/time.hpp"

namespace tavrin::engine::tasks {

struct TaskPending {};
struct TaskRunning {
  bool ready = false;
};
struct TaskExited {
  std::optional<std::int32_t> exit_code;
  bool success = false;
};
struct TaskCancelled {};
struct TaskFailed {
  std::string message;
};
using TaskRunStatus = std::variant<TaskPending, TaskRunning, TaskExited, TaskCancelled, TaskFailed>;

/// True for Exited, Cancelled and Failed.
bool is_ended(const TaskRunStatus& status);
/// The status with its details, as log lines show it ("Running { ready: true }", ...).
std::string status_text(const TaskRunStatus& status);

struct TaskRunState {
  std::string run_id;
  std::string task_id;
  std::string label;
  std::filesystem::path workspace_root;
  TaskRunStatus status;
  std::optional<core::SystemTime> started_at;
  std::optional<core::SystemTime> ended_at;
};

enum class TaskOutputStream { Stdout, Stderr };
/// "Stdout" or "Stderr".
std::string_view stream_name(TaskOutputStream stream);

struct TaskOutputLine {
  std::string run_id;
  std::string text;
  TaskOutputStream stream = TaskOutputStream::Stdout;
  std::uint64_t seq = 0;
};

/// What the task stream carries to the remote watchers' coalescer.
struct TaskStateEvent {
  TaskRunState state;
  bool removed = false;
};
struct TaskOutputEvent {
  TaskOutputLine line;
};
using TaskStreamEvent = std::variant<TaskStateEvent, TaskOutputEvent>;

}  // namespace tavrin::engine::tasks
