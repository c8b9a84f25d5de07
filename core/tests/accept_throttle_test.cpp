#include "core/accept_throttle.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;

TEST(AcceptThrottle, PausesOnlyWhenRetryingAtOnceCannotHelp) {
  const std::pair<int, bool> cases[] = {
      {EMFILE, true}, {ENFILE, true}, {ENOBUFS, true}, {ENOMEM, true}, {ECONNABORTED, false}, {EPROTO, false},
  };
  for (auto [error_number, pauses] : cases) {
    AcceptThrottle throttle(250ms);
    EXPECT_EQ(throttle.on_failure(error_number).pause, pauses ? 250ms : 0ms) << error_number;
    EXPECT_EQ(AcceptThrottle::is_resource_exhaustion(error_number), pauses) << error_number;
  }
}

TEST(AcceptThrottle, ReportsAtMostOncePerIntervalAndCountsTheRest) {
  AcceptThrottle throttle(100ms, 1s);
  const auto start = AcceptThrottle::Clock::now();
  auto first = throttle.on_failure(EMFILE, start);
  EXPECT_TRUE(first.report);
  EXPECT_EQ(first.suppressed, 0u);
  for (int i = 1; i <= 9; ++i) {
    EXPECT_FALSE(throttle.on_failure(EMFILE, start + i * 100ms).report) << i;
  }
  auto next = throttle.on_failure(EMFILE, start + 1s);
  EXPECT_TRUE(next.report);
  EXPECT_EQ(next.suppressed, 9u);
  EXPECT_FALSE(throttle.on_failure(EMFILE, start + 1500ms).report);
}

}  // namespace
}  // namespace tavrin::core
