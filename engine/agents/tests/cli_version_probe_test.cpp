#include "engine/agents/cli_version_probe.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fake_agent.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;
using tavrin::testing::fake_agent;
using tavrin::testing::ScopedEnv;

Result<std::string, std::string> probe(std::string mode, core::RunLimits limits = kCliVersionProbeLimits) {
  ScopedEnv env("FAKE_AGENT_MODE", std::move(mode));
  return probe_cli_version(fake_agent().string(), limits);
}

TEST(CliVersionProbe, ReturnsTrimmedStandardOutput) {
  EXPECT_EQ(probe("version").value(), "fake-agent 1.2.3");
  EXPECT_EQ(probe("stderr-version").value(), "");
  {
    ScopedEnv version("FAKE_AGENT_VERSION", "2.0.0-beta.1 (x)");
    EXPECT_EQ(probe("version").value(), "2.0.0-beta.1 (x)");
  }
  ScopedEnv invalid("FAKE_AGENT_VERSION", "\xff 1.0.0");
  EXPECT_EQ(probe("version").value(), "\xEF\xBF\xBD 1.0.0");
}

TEST(CliVersionProbe, FailuresHaveTheirTexts) {
  EXPECT_EQ(probe("fail").error(), "CLI version probe exited unsuccessfully");
  EXPECT_EQ(probe_cli_version("/nonexistent/agent").error(),
            "CLI version probe failed to spawn: No such file or directory (os error 2)");
}

TEST(CliVersionProbe, ASleeperIsKilledAtTheLimitAndLeavesNoProcess) {
  const std::string seconds = "29." + std::to_string(::getpid());
  ScopedEnv sleep_for("FAKE_AGENT_SLEEP", seconds);
  const auto start = std::chrono::steady_clock::now();
  auto result = probe("sleep", {300ms, 500ms});
  EXPECT_EQ(result.error(), "CLI version probe timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(tavrin::testing::process_running_with_args({"sleep", seconds}));
}

TEST(CliVersionProbe, AGrandchildHoldingStdoutOpenFailsAfterTheGrace) {
  const auto start = std::chrono::steady_clock::now();
  auto result = probe("grandchild");
  EXPECT_EQ(result.error(), "CLI version stdout pipe remained open after child exit");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace tavrin::engine::agents
