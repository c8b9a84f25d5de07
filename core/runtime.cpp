#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tavrin::core {

namespace asio = boost::asio;

namespace {

// The runtime whose thread this is, so shutdown never waits for its caller.
thread_local const void* current_runtime = nullptr;

enum Phase { kPending, kFired, kCancelled };

void report(const std::function<void(std::exception_ptr)>& hook, std::exception_ptr error) noexcept {
  if (!hook) return;
  try {
    hook(std::move(error));
  } catch (...) {
    // A failing failure hook has nobody left to tell.
  }
}

// Threads start on demand, up to the limit. Shared with the workers, so one
// left running by a runtime destroyed on its own thread never touches freed memory.
struct BlockingPool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Task> queue;
  std::vector<std::thread> threads;
  std::size_t waiting = 0;
  std::size_t max_threads = 1;
  bool stopping = false;
  std::function<void(std::exception_ptr)> on_failure;
  const void* owner = nullptr;
};

void run_worker(std::shared_ptr<BlockingPool> pool) {
  current_runtime = pool->owner;
  std::unique_lock lock(pool->mutex);
  for (;;) {
    if (pool->stopping) return;
    if (pool->queue.empty()) {
      ++pool->waiting;
      pool->ready.wait(lock);
      --pool->waiting;
      continue;
    }
    Task task = std::move(pool->queue.front());
    pool->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      report(pool->on_failure, std::current_exception());
    }
    task = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace

// The asio timer itself belongs to its wait handler (and so to the io_context):
// a handle that outlives the runtime must not keep one alive.
struct TimerHandle::State {
  std::atomic<int> phase{kPending};
  Task task;  // touched only by whoever moved `phase` away from kPending
  std::weak_ptr<asio::steady_timer> timer;
};

bool TimerHandle::cancel() {
  if (!state_) return false;
  int expected = kPending;
  if (!state_->phase.compare_exchange_strong(expected, kCancelled)) return false;
  state_->task = nullptr;
  // Free the armed timer now rather than at its expiry; it is the io threads' to touch.
  if (auto timer = state_->timer.lock()) {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  return true;
}

bool TimerHandle::pending() const {
  return state_ && state_->phase.load() == kPending;
}

struct Runtime::Impl {
  Options options;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
  std::atomic<bool> stopping{false};
  std::mutex join_mutex;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->pool->max_threads = std::max<std::size_t>(1, impl_->options.blocking_threads);
  impl_->pool->on_failure = impl_->options.on_task_failure;
  impl_->pool->owner = this;
  impl_->work.emplace(impl_->io.get_executor());
  const std::size_t count = std::max<std::size_t>(1, impl_->options.io_threads);
  for (std::size_t i = 0; i < count; ++i) {
    impl_->io_threads.emplace_back([this] {
      current_runtime = this;
      for (;;) {
        try {
          impl_->io.run();
          return;
        } catch (...) {
          // A handler threw; the io_context stays usable, so keep serving.
          report_failure(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  shutdown();
  // Only left when destroyed on our own thread, which we cannot wait for.
  for (auto& thread : impl_->io_threads) {
    if (thread.joinable()) thread.detach();
  }
  for (auto& thread : impl_->pool->threads) {
    if (thread.joinable()) thread.detach();
  }
}

asio::io_context& Runtime::io() {
  return impl_->io;
}

bool Runtime::spawn(Task task) {
  auto& pool = *impl_->pool;
  {
    std::lock_guard lock(pool.mutex);
    if (pool.stopping) return false;  // `task` is destroyed by our caller, outside the lock
    pool.queue.push_back(std::move(task));
    if (pool.queue.size() > pool.waiting && pool.threads.size() < pool.max_threads) {
      pool.threads.emplace_back(run_worker, impl_->pool);
    }
  }
  pool.ready.notify_one();
  return true;
}

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, Task task) {
  auto state = std::make_shared<TimerHandle::State>();
  state->task = std::move(task);
  if (is_shut_down()) {
    state->phase = kCancelled;
    return TimerHandle(std::move(state));
  }
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  state->timer = timer;
  timer->async_wait([this, state, timer](const boost::system::error_code& error) {
    if (error) return;
    int expected = kPending;
    if (state->phase.compare_exchange_strong(expected, kFired)) spawn(std::move(state->task));
  });
  return TimerHandle(std::move(state));
}

void Runtime::shutdown() {
  if (!impl_->stopping.exchange(true)) {
    impl_->work.reset();
    impl_->io.stop();
    std::deque<Task> dropped;  // destroyed outside the pool's lock
    {
      std::lock_guard lock(impl_->pool->mutex);
      impl_->pool->stopping = true;
      dropped.swap(impl_->pool->queue);
    }
    impl_->pool->ready.notify_all();
  }
  if (current_runtime == this) return;

  std::lock_guard lock(impl_->join_mutex);
  for (auto& thread : impl_->io_threads) {
    if (thread.joinable()) thread.join();
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard pool_lock(impl_->pool->mutex);
    workers.swap(impl_->pool->threads);
  }
  for (auto& thread : workers) thread.join();
}

bool Runtime::is_shut_down() const {
  return impl_->stopping.load();
}

void Runtime::report_failure(std::exception_ptr error) const noexcept {
  report(impl_->options.on_task_failure, std::move(error));
}

}  // namespace tavrin::core
