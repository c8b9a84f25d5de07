#pragma once

// The process's one asynchronous runtime: an io_context run by a few threads
// for sockets, timers and coroutines, plus a pool of threads for blocking work
// (files, child processes, synchronous service calls).
//
// Coroutine-side helpers (`blocking`, `sleep_for`, `spawn_detached`, the async
// forms of the channels and locks) live in core/async.hpp, the only header
// that brings in Asio.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace tavrin::core {

/// Work for the blocking pool.
using Task = std::move_only_function<void()>;

/// A call scheduled with `Runtime::after`. Dropping the handle does not cancel it.
class TimerHandle {
 public:
  /// A handle of nothing: `cancel` and `pending` give false.
  TimerHandle() = default;

  /// Stops the call unless it has already started; true when this call stopped it.
  bool cancel();
  /// True while the call is still due (it never comes once the runtime shut down).
  bool pending() const;

  struct State;

 private:
  friend class Runtime;
  explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  struct Options {
    /// Threads running the io_context (at least 1).
    std::size_t io_threads = 4;
    /// Most threads the blocking pool grows to (at least 1); they start on demand.
    std::size_t blocking_threads = 32;
    /// Told about every exception escaping a task or a detached coroutine;
    /// those are swallowed after that. Unset: swallowed silently.
    std::function<void(std::exception_ptr)> on_task_failure;
  };

  Runtime();
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Shuts down. Must not run on one of the runtime's own threads.
  ~Runtime();

  /// The io_context for sockets, timers and coroutines.
  boost::asio::io_context& io();

  /// Runs `task` on the blocking pool; false (task dropped) after shutdown.
  bool spawn(Task task);

  /// Runs `fn` on the blocking pool; its result or exception arrives through
  /// the future. After shutdown, or when shutdown drops it before it started,
  /// the future holds a broken-promise error.
  template <class F>
  std::future<std::invoke_result_t<F&>> submit(F fn) {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(fn));
    auto result = task.get_future();
    spawn(std::move(task));
    return result;
  }

  /// Runs `task` on the blocking pool after `delay`, unless cancelled first.
  TimerHandle after(std::chrono::steady_clock::duration delay, Task task);

  /// Stops accepting work, stops the io_context, drops blocking tasks that
  /// have not started and waits for the running ones and every thread.
  /// Idempotent. Called on one of the runtime's own threads it only stops
  /// things and returns; the next call from outside (or the destructor) waits.
  /// Coroutines still suspended are destroyed with the runtime.
  void shutdown();

  /// True once shutdown has begun.
  bool is_shut_down() const;

  /// Hands `error` to `Options::on_task_failure`, if set; never throws.
  void report_failure(std::exception_ptr error) const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::core
