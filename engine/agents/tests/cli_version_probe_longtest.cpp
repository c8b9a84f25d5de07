#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/agents/cli_version_probe.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;

TEST(CliVersionProbeLong, TheRealLimitIsTenSeconds) {
  const std::string seconds = "28." + std::to_string(::getpid());
  tavrin::testing::ScopedEnv mode("FAKE_AGENT_MODE", "sleep");
  tavrin::testing::ScopedEnv sleep_for("FAKE_AGENT_SLEEP", seconds);
  const auto start = std::chrono::steady_clock::now();
  auto result = probe_cli_version(tavrin::testing::fake_agent().string());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.error(), "CLI version probe timed out");
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 12s);
  EXPECT_FALSE(tavrin::testing::process_running_with_args({"sleep", seconds}));
}

}  // namespace
}  // namespace tavrin::engine::agents
