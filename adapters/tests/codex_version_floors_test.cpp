#include "adapters/codex/version_floors.hpp"

#include <gtest/gtest.h>

#include "adapters/codex/codex_adapter.hpp"
#include "adapters/registry.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::adapters::codex {
namespace {

core::Semver v(std::string_view text) {
  return *core::Semver::parse(text);
}

TEST(CodexCompat, VersionFloorsCountAPreReleaseOfTheFloorAsOlder) {
  EXPECT_FALSE(codex_supports_http_mcp(v("0.47.0-beta.1")));
  EXPECT_TRUE(codex_supports_http_mcp(v("0.47.0")));
  EXPECT_FALSE(codex_supports_session_title_approval(v("0.116.9")));
  EXPECT_FALSE(codex_supports_session_title_approval(v("0.117.0-alpha")));
  EXPECT_TRUE(codex_supports_session_title_approval(v("0.117.0")));
  EXPECT_FALSE(codex_supports_ultra_effort(v("0.142.9")));
  EXPECT_TRUE(codex_supports_ultra_effort(v("0.143.0")));
  EXPECT_EQ(codex_version_label(v("0.142.1")), "Codex 0.142.1");
  EXPECT_EQ(codex_version_label(std::nullopt), "The installed Codex CLI");
}

// A launch asks the installed program, through the adapter, about the
// features that only later releases have.
TEST(CodexLaunchFeatures, TheInstalledVersionDecidesTitleAndUltraEffort) {
  tavrin::testing::TempDir dir;
  struct Case {
    std::string program;  // the script's body
    bool title;
    std::optional<std::string> ultra_warning;
  };
  const std::string unsupported =
      " does not support ultra reasoning effort (requires Codex >= 0.143.0). This session runs at xhigh "
      "instead; upgrade the Codex CLI to use ultra.";
  const std::vector<Case> cases = {
      {"echo 'codex-cli 0.143.0'", true, std::nullopt},
      {"echo 'codex-cli 0.117.0'", true, "Codex 0.117.0" + unsupported},
      {"echo 'codex-cli 0.116.9'", false, "Codex 0.116.9" + unsupported},
      {"echo broken >&2; exit 3", false, "The installed Codex CLI" + unsupported},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto program = dir / ("codex-" + std::to_string(n++));
    tavrin::testing::write_script(program, c.program + "\n");
    auto adapter = make_codex_adapter(program.string());
    EXPECT_EQ(adapter->supports_initial_title("s1"), c.title) << c.program;
    auto fallback = adapter->reasoning_effort_fallback("ultra");
    if (!c.ultra_warning) {
      EXPECT_EQ(fallback, std::nullopt) << c.program;
    } else {
      EXPECT_EQ(fallback, (EffortFallback{"xhigh", *c.ultra_warning})) << c.program;
    }
    EXPECT_EQ(adapter->reasoning_effort_fallback("high"), std::nullopt) << c.program;
  }

  // An adapter without version-gated features has neither.
  const HarnessRegistry registry;
  auto gemini = HarnessRegistry::instantiate_adapter(registry.get("gemini"), "/bin/false");
  EXPECT_FALSE(gemini->supports_initial_title("s1"));
  EXPECT_EQ(gemini->reasoning_effort_fallback("ultra"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::adapters::codex
