#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/cli_version_probe.hpp"
#include "engine/tests/support/fake_agent.hpp"
#include "engine/tests/support/git_repo.hpp"

namespace tavrin::engine {
namespace {

using namespace std::chrono_literals;

TEST(CliVersionProbeLong, TheRealLimitIsTenSeconds) {
  const std::string seconds = "28." + std::to_string(::getpid());
  testing::ScopedEnv mode("FAKE_AGENT_MODE", "sleep");
  testing::ScopedEnv sleep_for("FAKE_AGENT_SLEEP", seconds);
  const auto start = std::chrono::steady_clock::now();
  auto result = probe_cli_version(testing::fake_agent().string());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.error(), "CLI version probe timed out");
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 12s);
  EXPECT_FALSE(testing::process_running_with_args({"sleep", seconds}));
}

}  // namespace
}  // namespace tavrin::engine
