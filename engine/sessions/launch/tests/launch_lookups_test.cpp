#include "engine/sessions/launch/launch_lookups.hpp"

#include <gtest/gtest.h>

#include "adapters/agents_file.hpp"
#include "adapters/traits.hpp"
#include "engine/sessions/launch/agent_launch_defaults.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using tavrin::testing::TempDir;
using tavrin::testing::write_file;

TEST(LaunchLookups, AdapterForAgentIsExactAboutTheId) {
  const adapters::HarnessRegistry registry;
  auto adapter = adapter_for_agent(registry, "claude-code", "/usr/bin/claude");
  ASSERT_TRUE(adapter);
  EXPECT_EQ((*adapter)->id(), "claude-code");
  auto unknown = adapter_for_agent(registry, "Claude-Code", "/usr/bin/claude");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "agent_error");
  EXPECT_EQ(unknown.error().agent_code, "unknown_agent");
  EXPECT_EQ(unknown.error().display(), "Unknown agent: Claude-Code");
}

TEST(LaunchLookups, FirstNonEmptyDoesNotTrim) {
  using O = std::optional<std::string>;
  EXPECT_EQ(first_non_empty(O(""), std::nullopt, O("gpt")), O("gpt"));
  EXPECT_EQ(first_non_empty(O(" "), O("a"), O("b")), O(" "));
  EXPECT_EQ(first_non_empty(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

TEST(LaunchLookups, HarnessAccountPrecedence) {
  core::WorkItemFull item;
  item.kind = core::InteractiveKind{core::AgentBinding{"codex", std::nullopt, {}}};
  using O = std::optional<std::string>;
  EXPECT_EQ(resolve_harness_account_id(O("  acct-1 \t"), item, O("dflt")), O("acct-1"));
  EXPECT_EQ(resolve_harness_account_id(std::nullopt, item, O(" dflt ")), O("dflt"));
  item.harness_account_id = "   ";
  std::get<core::InteractiveKind>(item.kind).agent.harness_state.conversation_id = "thread-1";
  EXPECT_EQ(resolve_harness_account_id(std::nullopt, item, O("dflt")), O("system"));
  item.harness_account_id = "mine";
  EXPECT_EQ(resolve_harness_account_id(O(""), item, O("dflt")), O("mine"));

  core::WorkItemFull automated;
  automated.kind = core::AutomatedKind{};
  EXPECT_EQ(resolve_harness_account_id(std::nullopt, automated, O("dflt")), O("dflt"));
  EXPECT_EQ(resolve_harness_account_id(std::nullopt, automated, std::nullopt), std::nullopt);
}

TEST(LaunchLookups, CurrentTaskSummary) {
  const std::string exact(120, 'a');
  EXPECT_EQ(summarize_current_task(exact), exact);
  EXPECT_EQ(summarize_current_task(std::string(121, 'b')), std::string(117, 'b') + "...");
  // "é" takes bytes 116 and 117: the cut ends before it.
  const std::string multibyte = std::string(116, 'c') + "\xC3\xA9" + std::string(10, 'd');
  EXPECT_EQ(summarize_current_task(multibyte), std::string(116, 'c') + "...");
  EXPECT_EQ(summarize_current_task("  \n\t "), "");
  EXPECT_EQ(summarize_current_task("  fix the bug \n"), "fix the bug");
}

TEST(AgentLaunchDefaults, LenientReadOfTheFirstMatchingEntry) {
  TempDir dir{"tavrin-defaults"};
  const auto file = dir / "agents.yaml";
  write_file(file,
             "schema_version: 1\n"
             "agents:\n"
             "  - id: codex\n"
             "    model: ''\n"
             "    default_permission_mode: ''\n"
             "    default_reasoning_effort: high\n"
             "    default_account_id: 42\n"
             "  - id: codex\n"
             "    model: second\n"
             "  - id: claude-code\n"
             "    model: opus\n"
             "    default_collaboration_mode: plan\n"
             "    default_account_id: acct\n");
  const AgentLaunchDefaults codex = read_agent_launch_defaults(file, "codex");
  EXPECT_EQ(codex.model, std::nullopt);
  EXPECT_EQ(codex.default_permission_mode, std::optional<std::string>(""));
  EXPECT_EQ(codex.default_reasoning_effort, std::optional<std::string>("high"));
  EXPECT_EQ(codex.default_account_id, std::nullopt);
  const AgentLaunchDefaults claude = read_agent_launch_defaults(file, "claude-code");
  EXPECT_EQ(claude.model, std::optional<std::string>("opus"));
  EXPECT_EQ(claude.default_collaboration_mode, std::optional<std::string>("plan"));
  EXPECT_EQ(claude.default_account_id, std::optional<std::string>("acct"));
  EXPECT_EQ(read_agent_launch_defaults(file, "gemini"), AgentLaunchDefaults{});
  EXPECT_EQ(read_agent_launch_defaults(dir / "missing.yaml", "codex"), AgentLaunchDefaults{});
  write_file(file, "agents: [ {id: codex, model: x\n");
  EXPECT_EQ(read_agent_launch_defaults(file, "codex"), AgentLaunchDefaults{});
}

TEST(AgentLaunchDefaults, CodexPathOverride) {
  TempDir dir{"tavrin-override"};
  const adapters::HarnessRegistry registry;
  EXPECT_EQ(engine::sessions::launch::read_codex_cli_path_override(registry, std::nullopt), std::nullopt);
  EXPECT_EQ(engine::sessions::launch::read_codex_cli_path_override(registry, dir / "agents.yaml"),
            std::nullopt)
      << "the default entry has none";
  auto file = adapters::default_agents_file(registry);
  for (auto& entry : file.agents) {
    if (entry.id == "codex") entry.cli_path = "/opt/codex/bin/codex";
  }
  ASSERT_TRUE(adapters::save_agents_file(dir / "agents.yaml", file));
  EXPECT_EQ(engine::sessions::launch::read_codex_cli_path_override(registry, dir / "agents.yaml"),
            std::optional<std::string>("/opt/codex/bin/codex"));
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
