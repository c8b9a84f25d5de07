#pragma once

// The frame every engine git operation runs in when its caller is on the
// network side: the operation (arguments checked, then its blocking body)
// runs on the runtime's blocking pool, and the caller waits for its result.
// The operations themselves are plain blocking functions; this is the one
// place that turns a body that never finished into an error text.

#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// "Task join error: task {id} was cancelled": the body was dropped before it ran.
GitError task_cancelled_error(std::uint64_t task_id);
/// "Task join error: task {id} panicked" and, when `failure` carries a
/// message, " with message {message, quoted}".
GitError task_failed_error(std::uint64_t task_id, const std::exception_ptr& failure);
/// A fresh id for a body handed to the pool.
std::uint64_t next_task_id();

/// Runs `operation` (a callable giving `Result<T, GitError>`) on the blocking
/// pool of `runtime` and waits for it. A body the runtime drops (shutting
/// down) or that throws gives "Task join error: {}". Once handed over the body
/// always runs to its end, even when the waiting thread gives up.
template <class F>
std::invoke_result_t<F&> run_git_operation(core::Runtime& runtime, F operation) {
  using R = std::invoke_result_t<F&>;
  const std::uint64_t id = next_task_id();
  std::future<R> future = runtime.submit(std::move(operation));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return R(unexpected(task_cancelled_error(id)));
  } catch (...) {
    return R(unexpected(task_failed_error(id, std::current_exception())));
  }
}

}  // namespace tavrin::engine::git
