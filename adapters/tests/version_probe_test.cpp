#include "adapters/version_probe.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_agent.hpp"
#include "tests/support/scoped_env.hpp"

namespace tavrin::adapters {
namespace {

using testing::ScopedEnv;

TEST(ParseVersionOutput, FirstThreeNumberMatch) {
  struct Case {
    std::string text;
    std::string version;
  };
  const std::vector<Case> found = {
      {"fake-agent 1.2.3\n", "1.2.3"}, {"tool 1.2.3.4", "1.2.3"},      {"v2.0.0-beta.1 (build)", "2.0.0"},
      {"codex-cli 0.39.0", "0.39.0"},  {"x 10.0 then 3.4.5", "3.4.5"},
  };
  for (const auto& c : found) {
    auto version = parse_version_output(c.text);
    ASSERT_TRUE(version) << c.text << ": " << version.error().display();
    EXPECT_EQ(version->to_string(), c.version) << c.text;
  }

  auto none = parse_version_output("  version 10.0 \n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, AdapterError::Kind::VersionParse);
  EXPECT_EQ(none.error().display(),
            "Failed to parse version: Could not find version number in output: version 10.0");

  auto leading_zero = parse_version_output("01.2.3");
  ASSERT_FALSE(leading_zero);
  EXPECT_TRUE(leading_zero.error().text.starts_with("Failed to parse version '01.2.3': "))
      << leading_zero.error().text;

  // Arabic-Indic digits are decimal digits too, but no semantic version.
  auto arabic = parse_version_output("\xd9\xa1.\xd9\xa2.\xd9\xa3");
  ASSERT_FALSE(arabic);
  EXPECT_TRUE(arabic.error().text.starts_with("Failed to parse version '")) << arabic.error().text;
}

TEST(ProbeVersion, RunsTheProgramToItsEnd) {
  {
    ScopedEnv mode("FAKE_AGENT_MODE", "version");
    auto version = probe_version(testing::fake_agent());
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_EQ(version->to_string(), "1.2.3");
  }
  {
    ScopedEnv mode("FAKE_AGENT_MODE", "stderr-version");
    auto version = probe_version(testing::fake_agent());
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().text, "Could not find version number in output: ");
  }
  {
    ScopedEnv mode("FAKE_AGENT_MODE", "fail");
    auto version = probe_version(testing::fake_agent());
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().kind, AdapterError::Kind::DetectionFailed);
    EXPECT_EQ(version.error().text, testing::fake_agent().string() + " --version failed: boom\n");
  }
  auto missing = probe_version("/nonexistent/agent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("Failed to detect agent: Failed to run --version: "))
      << missing.error().display();
}

}  // namespace
}  // namespace tavrin::adapters
