#include "engine/harnesses/harness_account_store.hpp"

#include <gtest/gtest.h>

namespace tavrin::engine::harnesses {
namespace {

using Env = std::optional<std::pair<std::string, std::string>>;

TEST(HarnessAccountStore, ManagedAgentsComeFromTheHarnessProfilesInRegistryOrder) {
  adapters::HarnessRegistry registry;
  adapters::HarnessDescriptor installed;
  installed.id = "installed";
  installed.is_dynamic = true;
  ASSERT_TRUE(registry.register_dynamic(std::make_shared<const adapters::HarnessDescriptor>(installed)));
  EXPECT_EQ(
      managed_account_agents(registry),
      (std::vector<ManagedAccountAgent>{{"claude-code", "CLAUDE_CONFIG_DIR"}, {"codex", "CODEX_HOME"}}));
}

TEST(HarnessAccountStore, AccountConfigDirOfManagedAgentsOnly) {
  const HarnessAccountStore store("/data/harness-accounts.yaml", "/data/harness-accounts",
                                  managed_account_agents(adapters::HarnessRegistry()));
  struct Case {
    std::string agent;
    std::string account;
    Env expected;
  };
  const std::vector<Case> cases = {
      {"claude-code", "work", Env{{"CLAUDE_CONFIG_DIR", "/data/harness-accounts/claude-code/work"}}},
      {"codex", "home-1", Env{{"CODEX_HOME", "/data/harness-accounts/codex/home-1"}}},
      {"codex", "system", std::nullopt},
      {"codex", "../up", std::nullopt},
      {"gemini", "work", std::nullopt},
      {"unknown", "work", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store.account_config_dir_env(c.agent, c.account), c.expected) << c.agent << "/" << c.account;
}

}  // namespace
}  // namespace tavrin::engine::harnesses
