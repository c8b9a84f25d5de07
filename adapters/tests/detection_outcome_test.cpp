#include <gtest/gtest.h>

#include "adapters/codex/cli_detection.hpp"
#include "adapters/gemini/detection.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/fixture_programs.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(CodexDetection, Outcomes) {
  TempDir dir;
  const auto fake = testing::fixture_program("fake-codex");
  const core::Semver minimum{0, 88, 0};
  EXPECT_EQ(codex::detect_codex_cli(fake.string(), minimum),
            (DetectionOutcome{"Codex 0.98.1 detected and validated", core::Semver{0, 98, 1}, true}));
  EXPECT_EQ(codex::detect_codex_cli(fake.string(), core::Semver{1, 0, 0}),
            (DetectionOutcome{"Version 0.98.1 is below minimum required version 1.0.0",
                              core::Semver{0, 98, 1}, false}));
  // A symbolic link to the program counts as the program.
  const auto link = testing::link_program(dir / "bin", "codex", fake);
  EXPECT_TRUE(codex::detect_codex_cli(link.string(), minimum).valid);
  EXPECT_TRUE(codex::detect_codex_cli(std::nullopt, minimum, (dir / "bin").string()).valid);
  EXPECT_EQ(codex::detect_codex_cli(dir.path().string(), minimum).message,
            "Detection failed: Agent CLI not found: Custom CLI path does not exist or is not a file: " +
                dir.path().string());
  EXPECT_EQ(codex::detect_codex_cli(std::nullopt, minimum, (dir / "empty").string()).message,
            "Detection failed: Agent CLI not found: Codex CLI not found. Install it with: npm install -g "
            "@openai/codex");
  ScopedEnv failing("FAKE_AGENT_MODE", "fail");
  EXPECT_EQ(codex::detect_codex_cli(testing::fake_agent().string(), minimum).message,
            "Detection failed: Failed to detect agent: codex --version failed: boom\n");
}

TEST(AcpDetection, Outcomes) {
  TempDir dir;
  const auto agent = testing::fake_agent().string();
  gemini::AcpDetectionTarget gemini{"gemini", "Gemini", "gemini", agent};
  EXPECT_EQ(gemini::detect_acp_cli(gemini, core::Semver{0, 1, 0}),
            (DetectionOutcome{"Gemini 1.2.3 detected and validated", core::Semver{1, 2, 3}, true}));
  gemini.custom_path = dir.path().string();
  EXPECT_EQ(gemini::detect_acp_cli(gemini, core::Semver{}).message,
            "Custom CLI path does not exist or is not a file: " + dir.path().string());
  gemini.custom_path.reset();
  EXPECT_EQ(gemini::detect_acp_cli(gemini, core::Semver{}, (dir / "none").string()).message,
            "gemini CLI not found on PATH");

  ScopedEnv failing("FAKE_AGENT_MODE", "fail");
  gemini.custom_path = agent;
  EXPECT_TRUE(gemini::detect_acp_cli(gemini, core::Semver{}).message.starts_with("Detection failed: "));
  // Other ACP harnesses whose probe fails count as version 0.0.0.
  gemini::AcpDetectionTarget other{"opencode", "OpenCode", "opencode", agent};
  EXPECT_EQ(gemini::detect_acp_cli(other, core::Semver{}),
            (DetectionOutcome{"OpenCode 0.0.0 detected and validated", core::Semver{}, true}));
  EXPECT_EQ(gemini::detect_acp_cli(other, core::Semver{0, 2, 0}).message,
            "Version 0.0.0 is below minimum required version 0.2.0");
}

}  // namespace
}  // namespace tavrin::adapters
