#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/agents/agent_detection.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;

class AgentDetectionLongTest : public testing::AgentTest {};

// A program that never answers `--version` holds a detection for the probe's
// real 10 s, no longer, and is gone afterwards.
TEST_F(AgentDetectionLongTest, ASleeperHitsTheTenSecondLimitAndLeavesNoProcess) {
  const auto claude = link("claude");
  const std::string seconds = "26." + std::to_string(::getpid());
  tavrin::testing::ScopedEnv mode("FAKE_AGENT_MODE", "sleep");
  tavrin::testing::ScopedEnv sleep_for("FAKE_AGENT_SLEEP", seconds);

  auto start = std::chrono::steady_clock::now();
  auto strict = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, true);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "CLI version probe timed out");
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 12s);
  EXPECT_FALSE(tavrin::testing::process_running_with_args({"sleep", seconds}));

  start = std::chrono::steady_clock::now();
  auto lenient = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false);
  took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_TRUE(lenient->success);
  EXPECT_EQ(lenient->cli_path, claude.string());
  EXPECT_FALSE(lenient->cli_version);
  EXPECT_LT(took, 12s);
  EXPECT_FALSE(tavrin::testing::process_running_with_args({"sleep", seconds}));
}

}  // namespace
}  // namespace tavrin::engine::agents
