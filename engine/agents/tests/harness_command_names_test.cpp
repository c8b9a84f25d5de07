#include "engine/agents/harness_command_names.hpp"

#include <gtest/gtest.h>

#include "engine/agents/agent_diagnostics_check.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

adapters::HarnessDescriptor dynamic_harness(std::string cli_binary,
                                            std::optional<std::string> installed = std::nullopt) {
  adapters::HarnessDescriptor d;
  d.id = "x";
  d.cli_binary = std::move(cli_binary);
  d.is_dynamic = true;
  d.resolved_cli_binary = std::move(installed);
  return d;
}

TEST(HarnessCommandNames, ShimNames) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"claude-acp", std::nullopt},
      {"tavrin-cli", std::nullopt},
      {"Claude", "reserved command name cannot be shimmed: Claude"},
      {"TAVRIN-MCP", "reserved command name cannot be shimmed: TAVRIN-MCP"},
      {"..", "not a bare command name: .."},
      {"", "not a bare command name: "},
      {"bin/agent", "not a bare command name: bin/agent"},
      {"a\\b", "not a bare command name: a\\b"},
  };
  for (const Case& c : cases) {
    auto result = validate_shim_name(c.name);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().reason, *c.error);
      EXPECT_EQ(result.error().kind, core::IoError::Kind::InvalidInput);
    } else {
      EXPECT_EQ(result.value(), c.name);
    }
  }
}

TEST(HarnessCommandNames, CommandNames) {
  adapters::HarnessDescriptor builtin;
  builtin.cli_binary = "claude";
  EXPECT_EQ(harness_command_name(builtin), "claude");
  EXPECT_EQ(harness_command_name(dynamic_harness("/opt/node/bin/NPX.CMD")), "npx");
  EXPECT_EQ(harness_command_name(dynamic_harness("/x/uvx.exe")), "uvx");
  EXPECT_EQ(harness_command_name(dynamic_harness("/x/.exe")), std::nullopt);
  EXPECT_EQ(harness_command_name(dynamic_harness("/x/npx.exe.exe")), std::nullopt);
  EXPECT_EQ(harness_command_name(dynamic_harness("/usr/local/bin/my-agent")), std::nullopt);
  EXPECT_EQ(harness_command_name(dynamic_harness("/usr/local/bin/my-agent", "/opt/x")), "my-agent");
  EXPECT_EQ(harness_command_name(dynamic_harness("/usr/local/bin/claude", "/opt/x")), std::nullopt);
  EXPECT_EQ(harness_command_name(dynamic_harness("opencode")), "opencode");
}

TEST(HarnessCommandNames, LoginCommandLine) {
  EXPECT_EQ(shell_quote("plain-word_1.2:@%+=,/x"), "plain-word_1.2:@%+=,/x");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("it's here"), "'it'\\''s here'");
  adapters::HarnessDescriptor builtin;
  builtin.cli_binary = "gemini";
  EXPECT_EQ(login_command_line(builtin, {{{"MODE", "a b"}}, {"auth", "", "--x"}}),
            "MODE='a b' gemini auth '' --x");
  EXPECT_EQ(login_command_line(dynamic_harness("/usr/local/bin/my-agent"), {}), std::nullopt);
}

TEST(AgentDiagnostics, ProbeFailureDetails) {
  struct Case {
    std::string detail;
    bool failure;
  };
  const std::vector<Case> cases = {
      {"status probe stdout read failed: x", true}, {"status probe task failed", true},
      {"status probe failed to spawn: x", true},    {"status probe failed while waiting: x", true},
      {"status probe timed out after 15s", true},   {"ACP auth probe failed: x", true},
      {"status probe exited with code 1", false},   {"status probe", false},
      {"Status probe failed to spawn", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_probe_failure_detail(c.detail), c.failure) << c.detail;
}

class DiagnosticsCheckTest : public testing::AgentTest {};

TEST_F(DiagnosticsCheckTest, LoggedOutCodexNeedsLogin) {
  link("codex");
  tavrin::testing::ScopedEnv mode{"FAKE_AGENT_MODE", "auth"};
  tavrin::testing::ScopedEnv output{"FAKE_AUTH_OUTPUT", "Not logged in"};
  auto check = check_agent_for_diagnostics(ctx_.get(), "codex");
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->installed);
  EXPECT_EQ(check->auth, AuthReadiness::NeedsLogin);
  EXPECT_FALSE(check->probe_failed);
  EXPECT_FALSE(check->auth_detail);
  EXPECT_EQ(check->version, "Not logged in");
}

TEST_F(DiagnosticsCheckTest, AMissingProgramIsNotInstalledAndNotProbed) {
  auto check = check_agent_for_diagnostics(ctx_.get(), "codex");
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(*check, AgentDiagnosticsCheck{});
  EXPECT_EQ(check_agent_for_diagnostics(nullptr, "codex").error(),
            "AppContext is required for agent diagnostics");
}

}  // namespace
}  // namespace tavrin::engine::agents
