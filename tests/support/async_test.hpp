#pragma once

// Helpers for tests that drive coroutines on a Runtime from the test thread.

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/async.hpp"
#include "core/runtime.hpp"
#include "tests/support/eventually.hpp"

namespace tavrin::testing {

/// Starts `work` on the runtime; its result (or exception) comes through the future.
template <class T>
std::future<T> start(core::Runtime& runtime, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(runtime.io(), std::move(work), boost::asio::use_future);
}

/// Waits for `future`, failing instead of hanging when it takes longer than `limit`.
template <class T>
T finish(std::future<T>& future, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  if (future.wait_for(limit) != std::future_status::ready)
    throw std::runtime_error("coroutine did not finish");
  return future.get();
}

/// Runs `work` on the runtime and returns its result.
template <class T>
T run(core::Runtime& runtime, boost::asio::awaitable<T> work) {
  auto future = start(runtime, std::move(work));
  return finish(future);
}

}  // namespace tavrin::testing
