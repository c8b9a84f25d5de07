#pragma once

// The engine's host operations over a runtime and a fetch gate of their own,
// with git isolated from the user's configuration, for tests against real
// repositories.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/host_ops/engine_host_ops.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::testing {

class HostOpsTest : public ::testing::Test {
 protected:
  /// The reply of a JSON operation; fails the test on an error or no value.
  static nlohmann::json value_of(const engine::host_ops::HostOpResult& outcome) {
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
    if (!outcome || !*outcome) return nullptr;
    return (*outcome)->get();
  }
  /// The error text of an operation that should have failed.
  static std::string error_of(const engine::host_ops::HostOpResult& outcome) {
    EXPECT_FALSE(outcome.has_value()) << "unexpected success";
    return outcome ? std::string() : outcome.error();
  }
  /// True for a plain success without data.
  static bool done(const engine::host_ops::HostOpResult& outcome) {
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
    return outcome && !*outcome;
  }

  bool isolated_ = (tavrin::testing::isolate_git_environment(), true);
  std::unique_ptr<core::Runtime> runtime_ = std::make_unique<core::Runtime>();
  std::shared_ptr<git::FetchGate> gate_ = git::FetchGate::create();
  std::shared_ptr<host_ops::EngineHostOps> ops_ = std::make_shared<host_ops::EngineHostOps>(
      *runtime_, gate_, std::make_shared<adapters::HarnessRegistry>());
};

}  // namespace tavrin::engine::testing
