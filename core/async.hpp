#pragma once

// Coroutine forms of the runtime and of the channels, notifications and locks,
// for code written on Asio anyway (servers, relay links, pacers). This is the
// one header that brings in Asio; everything else includes core/runtime.hpp.
//
// Every wait here is an ordinary Asio operation: it completes on the waiting
// coroutine's executor, counts as work of that executor's context, and honours
// cancellation (an `||` with a timer, a cancelled parent), leaving the
// primitive as if the wait never happened. When the context is destroyed with
// waits still pending (runtime shutdown), those coroutines are destroyed with
// it, while the context still stands.
//
// Receives are cancel-safe: a value is taken only once the coroutine runs
// again, so a receive cancelled while waiting loses nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/async_lock.hpp"
#include "core/broadcast.hpp"
#include "core/channel.hpp"
#include "core/notify.hpp"
#include "core/oneshot.hpp"
#include "core/runtime.hpp"
#include "core/waiter.hpp"

namespace tavrin::core {

namespace detail {

// The async forms reach into the primitives' shared state through this.
struct AsyncAccess {
  template <class Primitive>
  static const auto& state(const Primitive& primitive) {
    return primitive.state_;
  }
  template <class T>
  static std::uint64_t position(const BroadcastReceiver<T>& receiver) {
    return receiver.next_;
  }
  static LockGuard make_guard(std::shared_ptr<LockState> state, std::size_t permits,
                              std::shared_ptr<const void> owner) {
    return LockGuard(std::move(state), permits, std::move(owner));
  }
};

// A pending wait that must be given up when its context shuts down.
class AbandonableWait {
 public:
  /// Destroys the waiting handler (and so the coroutine) now.
  virtual void abandon() = 0;

 protected:
  ~AbandonableWait() = default;
};

// Every pending wait of one execution context. Kept apart from the service
// object, which dies with the context, because a thread outside the runtime
// may be in the middle of waking a wait just then.
class WaitRegistry {
 public:
  /// False once the context has shut down: the wait must not start.
  bool track(const std::shared_ptr<AbandonableWait>& wait) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    waits_.emplace(wait.get(), wait);
    return true;
  }

  void forget(AbandonableWait* wait) {
    std::lock_guard lock(mutex_);
    waits_.erase(wait);
  }

  /// Runs `post` (which hands the completion to the context) and forgets
  /// `wait`, unless the context has shut down, in which case the shutdown
  /// abandons `wait` itself. False in that case.
  template <class Post>
  bool post_unless_shut_down(AbandonableWait* wait, Post&& post) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    waits_.erase(wait);
    post();
    return true;
  }

  void shut_down() {
    std::vector<std::shared_ptr<AbandonableWait>> pending;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      for (auto& [key, weak] : waits_) {
        if (auto wait = weak.lock()) pending.push_back(std::move(wait));
      }
      waits_.clear();
    }
    for (auto& wait : pending) wait->abandon();
  }

 private:
  std::mutex mutex_;
  bool shut_down_ = false;
  std::unordered_map<AbandonableWait*, std::weak_ptr<AbandonableWait>> waits_;
};

// Lives in each execution context that has waits; its shutdown (the context
// being destroyed) abandons them before the scheduler goes.
class WaitService final : public boost::asio::execution_context::service {
 public:
  inline static boost::asio::execution_context::id id;

  explicit WaitService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), registry_(std::make_shared<WaitRegistry>()) {}

  const std::shared_ptr<WaitRegistry>& registry() const { return registry_; }

 private:
  void shutdown() override { registry_->shut_down(); }

  std::shared_ptr<WaitRegistry> registry_;
};

template <class Op>
using WaitResult = decltype(std::declval<Op&>().finish(std::declval<typename Op::waiter_type&>()));

// A coroutine (or any Asio handler) waiting on a primitive. `Op` says how:
//   waiter_type                        the primitive's waiter type
//   bool start(shared_ptr<waiter>)     done at once (true) or queued (false)
//   bool withdraw(waiter&)             true when taken out before being resumed
//   R finish(waiter&)                  the result once resumed (R may be void)
//
// The handler leaves this object exactly once: posted by `deliver` while the
// context runs, or destroyed by `abandon` during the context's shutdown.
template <class Op, class Handler>
class AsyncWaiter final : public Op::waiter_type, public AbandonableWait {
 public:
  using Executor = boost::asio::associated_executor_t<Handler>;
  using ResultType = WaitResult<Op>;

  static void launch(Op op, Handler handler) {
    auto waiter = std::make_shared<AsyncWaiter>(std::move(op), std::move(handler));
    if (!waiter->registry_->track(waiter)) return;  // the context is going away
    auto slot = boost::asio::get_associated_cancellation_slot(*waiter->handler_);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<AsyncWaiter>(waiter)](boost::asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel();
      });
    }
    if (waiter->op_.start(waiter)) waiter->deliver({});
  }

  AsyncWaiter(Op op, Handler handler)
      : op_(std::move(op)),
        executor_(boost::asio::get_associated_executor(handler)),
        registry_(boost::asio::use_service<WaitService>(
                      boost::asio::query(executor_, boost::asio::execution::context))
                      .registry()),
        handler_(std::move(handler)),
        work_(boost::asio::make_work_guard(executor_)) {}

  ~AsyncWaiter() { registry_->forget(this); }

  void resume() override { deliver({}); }

  void abandon() override {
    std::unique_lock lock(mutex_);
    std::optional<Handler> handler = std::exchange(handler_, std::nullopt);
    std::optional<WorkGuard> work = std::exchange(work_, std::nullopt);
    lock.unlock();
    if (!handler) return;
    if (!op_.withdraw(*this)) {
      // Granted but never delivered: take the result so it is given back
      // (a lock guard releases its lock).
      if constexpr (!std::is_void_v<ResultType>) {
        [[maybe_unused]] auto dropped = op_.finish(*this);
      }
    }
  }

 private:
  using WorkGuard = decltype(boost::asio::make_work_guard(std::declval<Executor&>()));

  void cancel() {
    if (op_.withdraw(*this)) deliver(boost::asio::error::operation_aborted);
  }

  void deliver(boost::system::error_code error) {
    std::lock_guard lock(mutex_);
    if (!handler_) return;
    registry_->post_unless_shut_down(this, [&] {
      auto handler = std::move(*handler_);
      handler_.reset();
      if constexpr (std::is_void_v<ResultType>) {
        boost::asio::post(executor_,
                          [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
      } else {
        ResultType result = error ? ResultType{} : op_.finish(*this);
        boost::asio::post(executor_,
                          [handler = std::move(handler), error, result = std::move(result)]() mutable {
                            std::move(handler)(error, std::move(result));
                          });
      }
      work_.reset();
    });
  }

  Op op_;
  Executor executor_;
  std::shared_ptr<WaitRegistry> registry_;
  std::mutex mutex_;  // guards handler_ and work_
  std::optional<Handler> handler_;
  std::optional<WorkGuard> work_;
};

/// Waits on a primitive as described by `op`, from a coroutine.
template <class Op>
auto async_wait_op(Op op) {
  auto initiation = [](auto handler, Op op) {
    AsyncWaiter<Op, std::decay_t<decltype(handler)>>::launch(std::move(op), std::move(handler));
  };
  if constexpr (std::is_void_v<WaitResult<Op>>) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(
        initiation, boost::asio::use_awaitable, std::move(op));
  } else {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code, WaitResult<Op>)>(
        initiation, boost::asio::use_awaitable, std::move(op));
  }
}

template <class T>
struct ChannelRecvReady {
  using waiter_type = Waiter;
  std::shared_ptr<ChannelState<T>> state;
  bool start(const std::shared_ptr<Waiter>& waiter) { return state->park_receiver(waiter); }
  bool withdraw(Waiter& waiter) { return state->withdraw_receiver(waiter); }
  void finish(Waiter&) {}
};

template <class T>
struct ChannelSend {
  using waiter_type = typename ChannelState<T>::SendWaiter;
  std::shared_ptr<ChannelState<T>> state;
  std::optional<T> value;
  bool start(const std::shared_ptr<waiter_type>& waiter) {
    waiter->value = std::move(value);
    return state->start_send(waiter);
  }
  bool withdraw(waiter_type& waiter) { return state->withdraw_sender(waiter); }
  Result<void, SendError<T>> finish(waiter_type& waiter) {
    if (waiter.sent) return {};
    return unexpected(SendError<T>{std::move(*waiter.value)});
  }
};

template <class T>
struct BroadcastReady {
  using waiter_type = Waiter;
  std::shared_ptr<BroadcastState<T>> state;
  std::uint64_t next;
  bool start(const std::shared_ptr<Waiter>& waiter) { return state->park(waiter, next); }
  bool withdraw(Waiter& waiter) { return state->withdraw(waiter); }
  void finish(Waiter&) {}
};

template <class T>
struct OneShotReady {
  using waiter_type = Waiter;
  std::shared_ptr<OneShotState<T>> state;
  bool start(const std::shared_ptr<Waiter>& waiter) { return state->park(waiter); }
  bool withdraw(Waiter& waiter) { return state->withdraw(waiter); }
  void finish(Waiter&) {}
};

struct NotifyWait {
  using waiter_type = Waiter;
  std::shared_ptr<NotifyState> state;
  bool start(const std::shared_ptr<Waiter>& waiter) { return state->start(waiter); }
  bool withdraw(Waiter& waiter) { return state->withdraw(waiter); }
  void finish(Waiter&) {}
};

struct LockAcquire {
  using waiter_type = LockState::Waiter;
  std::shared_ptr<LockState> state;
  std::size_t permits;
  std::shared_ptr<const void> owner;
  bool start(const std::shared_ptr<waiter_type>& waiter) {
    waiter->permits = permits;
    return state->start(waiter);
  }
  bool withdraw(waiter_type& waiter) { return state->withdraw(waiter); }
  LockGuard finish(waiter_type&) { return AsyncAccess::make_guard(state, permits, std::move(owner)); }
};

// Runs a function on the blocking pool and completes the waiting handler with
// its result or exception. Dropped unrun (runtime shutting down), it completes
// the handler with operation_aborted instead.
template <class F, class Handler>
class BlockingJob {
 public:
  using Value = std::invoke_result_t<F&>;

  BlockingJob(F fn, Handler handler)
      : fn_(std::move(fn)),
        executor_(boost::asio::get_associated_executor(handler)),
        handler_(std::move(handler)),
        work_(boost::asio::make_work_guard(executor_)) {}
  BlockingJob(BlockingJob&& other) noexcept
      : fn_(std::move(other.fn_)),
        executor_(std::move(other.executor_)),
        handler_(std::exchange(other.handler_, std::nullopt)),
        work_(std::exchange(other.work_, std::nullopt)) {}
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    if (!handler_) return;
    auto aborted =
        std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
    if constexpr (std::is_void_v<Value>) {
      complete(aborted);
    } else {
      complete(aborted, std::nullopt);
    }
  }

  void operator()() {
    std::exception_ptr error;
    if constexpr (std::is_void_v<Value>) {
      try {
        fn_();
      } catch (...) {
        error = std::current_exception();
      }
      complete(error);
    } else {
      std::optional<Value> value;
      try {
        value.emplace(fn_());
      } catch (...) {
        error = std::current_exception();
      }
      complete(error, std::move(value));
    }
  }

 private:
  using Executor = boost::asio::associated_executor_t<Handler>;
  using WorkGuard = decltype(boost::asio::make_work_guard(std::declval<Executor&>()));

  template <class... Box>
  void complete(std::exception_ptr error, Box&&... value) {
    auto handler = std::move(*handler_);
    handler_.reset();
    boost::asio::post(executor_,
                      [handler = std::move(handler), error, ... value = std::move(value)]() mutable {
                        std::move(handler)(error, std::move(value)...);
                      });
    work_.reset();
  }

  F fn_;
  Executor executor_;
  std::optional<Handler> handler_;
  std::optional<WorkGuard> work_;
};

}  // namespace detail

/// Runs `fn` on the runtime's blocking pool and resumes the coroutine on its
/// own executor with fn's result; an exception from fn is rethrown here.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking(Runtime& runtime, F fn) {
  using Value = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<Value>, "blocking() returns values, not references");
  auto initiation = [&runtime](auto handler, F fn) {
    runtime.spawn(detail::BlockingJob<F, std::decay_t<decltype(handler)>>(std::move(fn), std::move(handler)));
  };
  if constexpr (std::is_void_v<Value>) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        initiation, boost::asio::use_awaitable, std::move(fn));
  } else {
    auto value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                      void(std::exception_ptr, std::optional<Value>)>(
        initiation, boost::asio::use_awaitable, std::move(fn));
    co_return std::move(*value);
  }
}

/// Suspends the coroutine for `duration`.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

/// Starts `work` on the runtime's io_context and forgets it; an exception
/// escaping it goes to the runtime's failure hook.
inline void spawn_detached(Runtime& runtime, boost::asio::awaitable<void> work) {
  boost::asio::co_spawn(runtime.io(), std::move(work), [&runtime](std::exception_ptr error) {
    if (error) runtime.report_failure(error);
  });
}

// The operation objects below are kept in named locals before `co_await`:
// GCC 12 can destroy a brace-initialised temporary of a co_await expression
// twice.

/// The next value; nullopt once the channel is closed and drained.
template <class T>
boost::asio::awaitable<std::optional<T>> async_recv(Receiver<T>& receiver) {
  for (;;) {
    auto result = receiver.try_recv();
    if (result) co_return std::move(*result);
    if (result.error().kind == RecvError::Kind::Closed) co_return std::nullopt;
    detail::ChannelRecvReady<T> ready{detail::AsyncAccess::state(receiver)};
    co_await detail::async_wait_op(std::move(ready));
  }
}

/// Delivers `value`, waiting while a bounded channel is full; fails, giving
/// the value back, once the receiver is closed or gone.
template <class T>
boost::asio::awaitable<Result<void, SendError<T>>> async_send(Sender<T>& sender, T value) {
  const auto& state = detail::AsyncAccess::state(sender);
  if (!state) co_return unexpected(SendError<T>{std::move(value)});
  detail::ChannelSend<T> send{state, std::move(value)};
  co_return co_await detail::async_wait_op(std::move(send));
}

/// The next broadcast message: Lagged when messages were lost, Closed at the end.
template <class T>
boost::asio::awaitable<Result<T, RecvError>> async_recv(BroadcastReceiver<T>& receiver) {
  for (;;) {
    auto result = receiver.try_recv();
    if (result || result.error().kind != RecvError::Kind::Empty) co_return result;
    detail::BroadcastReady<T> ready{detail::AsyncAccess::state(receiver),
                                    detail::AsyncAccess::position(receiver)};
    co_await detail::async_wait_op(std::move(ready));
  }
}

/// The one value; nullopt when the sender went away without sending.
template <class T>
boost::asio::awaitable<std::optional<T>> async_recv(OneShotReceiver<T>& receiver) {
  for (;;) {
    auto result = receiver.try_recv();
    if (result) co_return std::move(*result);
    if (result.error().kind == RecvError::Kind::Closed) co_return std::nullopt;
    detail::OneShotReady<T> ready{detail::AsyncAccess::state(receiver)};
    co_await detail::async_wait_op(std::move(ready));
  }
}

/// Returns once notified, consuming a stored permit if there is one.
inline boost::asio::awaitable<void> async_wait(Notify& notify) {
  return detail::async_wait_op(detail::NotifyWait{detail::AsyncAccess::state(notify)});
}

/// Exclusive access, in arrival order.
inline boost::asio::awaitable<LockGuard> async_lock(AsyncMutex& mutex) {
  return detail::async_wait_op(
      detail::LockAcquire{detail::AsyncAccess::state(mutex), 1, mutex.weak_from_this().lock()});
}

/// Shared access, in arrival order (behind any writer that came first).
inline boost::asio::awaitable<LockGuard> async_read(AsyncRwLock& lock) {
  return detail::async_wait_op(
      detail::LockAcquire{detail::AsyncAccess::state(lock), 1, lock.weak_from_this().lock()});
}

/// Exclusive access, in arrival order.
inline boost::asio::awaitable<LockGuard> async_write(AsyncRwLock& lock) {
  return detail::async_wait_op(detail::LockAcquire{detail::AsyncAccess::state(lock), AsyncRwLock::kMaxReaders,
                                                   lock.weak_from_this().lock()});
}

}  // namespace tavrin::core
