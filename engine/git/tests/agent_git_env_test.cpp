#include "engine/git/agent_git_env.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TestRepo;

const Env kPromptFree = {{"GIT_TERMINAL_PROMPT", "0"},
                         {"GIT_ASKPASS", ""},
                         {"GCM_INTERACTIVE", "never"},
                         {"GIT_EDITOR", "true"},
                         {"GIT_SEQUENCE_EDITOR", "true"}};

Env with_batch_ssh(Env env) {
  env.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
  return env;
}

TEST(AgentGitEnv, PromptFreeAlwaysAndBatchSshUnlessSshIsConfigured) {
  TestRepo repo = TestRepo::with_commit();
  ScopedEnv no_command("GIT_SSH_COMMAND", std::nullopt);
  ScopedEnv no_ssh("GIT_SSH", std::nullopt);
  EXPECT_EQ(agent_git_env(repo.work()), with_batch_ssh(kPromptFree));

  repo.git({"config", "core.sshCommand", "ssh -i key"});
  EXPECT_EQ(agent_git_env(repo.work()), kPromptFree);
  repo.git({"config", "--unset", "core.sshCommand"});
  {
    ScopedEnv set("GIT_SSH", "/usr/bin/ssh");
    EXPECT_EQ(agent_git_env(repo.work()), kPromptFree);
  }
  {
    ScopedEnv set("GIT_SSH_COMMAND", "");
    EXPECT_EQ(agent_git_env(repo.work()), kPromptFree);
  }
}

TEST(AgentGitEnv, AnEmptyFolderMeansTheEnginesOwn) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"config", "core.sshCommand", "ssh -i key"});
  ScopedEnv no_command("GIT_SSH_COMMAND", std::nullopt);
  ScopedEnv no_ssh("GIT_SSH", std::nullopt);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(repo.work());
  const Env env = agent_git_env("");
  std::filesystem::current_path(before);
  EXPECT_EQ(env, kPromptFree);
}

}  // namespace
}  // namespace tavrin::engine::git
