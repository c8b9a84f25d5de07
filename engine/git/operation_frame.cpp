#include "engine/git/operation_frame.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::engine::git {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

GitError task_cancelled_error(std::uint64_t task_id) {
  return GitError(fmt::format("Task join error: task {} was cancelled", task_id));
}

GitError task_failed_error(std::uint64_t task_id, const std::exception_ptr& failure) {
  std::string message;
  bool has_message = false;
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    message = e.what();
    has_message = true;
  } catch (const std::string& text) {
    message = text;
    has_message = true;
  } catch (const char* text) {
    message = text;
    has_message = true;
  } catch (...) {
  }
  if (!has_message) return GitError(fmt::format("Task join error: task {} panicked", task_id));
  return GitError(fmt::format("Task join error: task {} panicked with message {}", task_id,
                              core::rust_debug_string(message)));
}

}  // namespace tavrin::engine::git
