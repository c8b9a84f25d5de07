#include "engine/tasks/task_types.hpp"

#include <fmt/core.h>

#include "core/text.hpp"

namespace tavrin::engine::tasks {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

bool is_ended(const TaskRunStatus& status) {
  return std::holds_alternative<TaskExited>(status) || std::holds_alternative<TaskCancelled>(status) ||
         std::holds_alternative<TaskFailed>(status);
}

std::string status_text(const TaskRunStatus& status) {
  return std::visit(Overloaded{
                        [](const TaskPending&) { return std::string("Pending"); },
                        [](const TaskRunning& s) { return fmt::format("Running {{ ready: {} }}", s.ready); },
                        [](const TaskExited& s) {
                          return fmt::format("Exited {{ code: {}, success: {} }}",
                                             s.exit_code ? fmt::format("Some({})", *s.exit_code) : "None",
                                             s.success);
                        },
                        [](const TaskCancelled&) { return std::string("Cancelled"); },
                        [](const TaskFailed& s) {
                          return fmt::format("Failed {{ message: {} }}", core::rust_debug_string(s.message));
                        },
                    },
                    status);
}

std::string_view stream_name(TaskOutputStream stream) {
  return stream == TaskOutputStream::Stdout ? "Stdout" : "Stderr";
}

}  // namespace tavrin::engine::tasks
