#pragma once

// Polling for a condition that another thread or process makes true.

#include <chrono>
#include <thread>

namespace tavrin::testing {

/// Polls `condition` until it holds or `limit` passes; returns whether it held
/// (checked once more at the deadline).
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

}  // namespace tavrin::testing
