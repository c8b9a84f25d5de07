#pragma once

// The daemon's host operations over a runtime of their own, with git isolated
// from the user's configuration, for tests against real repositories.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "core/runtime.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::cli::daemon::testing {

using tavrin::testing::TestRepo;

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
  std::shared_ptr<CliHostOps> ops_ =
      std::make_shared<CliHostOps>(*runtime_, std::make_shared<adapters::HarnessRegistry>());
};

}  // namespace tavrin::cli::daemon::testing
