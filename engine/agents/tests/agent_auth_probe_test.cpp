#include "engine/agents/agent_auth_probe.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;
using adapters::AuthProbeMethod;
using tavrin::testing::ScopedEnv;

class AgentAuthProbeTest : public testing::AgentTest {
 protected:
  void write_accounts(std::string_view body) {
    tavrin::testing::write_file(paths_.harness_accounts_file,
                                "schema_version: 1\naccounts:\n" + std::string(body));
  }

  ScopedEnv mode_{"FAKE_AGENT_MODE", "auth"};
  ScopedEnv anthropic_{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv token_{"ANTHROPIC_AUTH_TOKEN", std::nullopt};
  ScopedEnv oauth_{"CLAUDE_CODE_OAUTH_TOKEN", std::nullopt};
  ScopedEnv gemini_key_{"GEMINI_API_KEY", std::nullopt};
};

TEST_F(AgentAuthProbeTest, ClaudeStatusJsonDecidesEvenWhenPrintedOverSeveralLines) {
  link("claude");
  {
    ScopedEnv out("FAKE_AUTH_OUTPUT", "{\n  \"loggedIn\": false,\n  \"authMethod\": \"none\"\n}");
    ScopedEnv code("FAKE_AUTH_EXIT", "1");
    auto result = probe_agent_auth(*ctx_, "claude-code", std::nullopt, true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->auth_status, AuthStatus::LoggedOut);
    EXPECT_FALSE(result->account_id);
  }
  ScopedEnv out("FAKE_AUTH_OUTPUT", "starting\n{\"loggedIn\": true}");
  auto result = probe_agent_auth(*ctx_, "claude-code", std::nullopt, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->auth_status, AuthStatus::Authenticated);
}

TEST_F(AgentAuthProbeTest, CodexMarkersDecide) {
  link("codex");
  {
    ScopedEnv out("FAKE_AUTH_OUTPUT", "Not logged in");
    EXPECT_EQ(probe_agent_auth(*ctx_, "codex", std::nullopt, true)->auth_status, AuthStatus::LoggedOut);
  }
  ScopedEnv out("FAKE_AUTH_OUTPUT", "Logged in using ChatGPT");
  auto result = probe_agent_auth(*ctx_, "codex", std::nullopt, true);
  EXPECT_EQ(result->auth_status, AuthStatus::Authenticated);
  EXPECT_EQ(result->detail, "Logged in");
}

TEST_F(AgentAuthProbeTest, ApiKeysAnswerWithoutRunningAnything) {
  link("claude");
  {
    ScopedEnv key("ANTHROPIC_AUTH_TOKEN", " token ");
    auto result = probe_agent_auth(*ctx_, "claude-code", std::nullopt, true);
    EXPECT_EQ(result->auth_status, AuthStatus::Authenticated);
    EXPECT_EQ(result->method, AuthProbeMethod::ApiKey);
    EXPECT_EQ(result->detail, "ANTHROPIC_AUTH_TOKEN is set");
  }
  tavrin::testing::write_file(
      paths_.root / "harness-api-keys.json",
      R"({"claude-code":{"env_key":"ANTHROPIC_API_KEY","value":"sk-1"},"codex":{"env_key":"OPENAI_API_KEY","value":""}})");
  auto stored = probe_agent_auth(*ctx_, "claude-code", std::nullopt, true);
  EXPECT_EQ(stored->detail, "Tavrin-managed ANTHROPIC_API_KEY key");
  EXPECT_EQ(stored->method, AuthProbeMethod::ApiKey);
  EXPECT_EQ(starts(), 0u);
  // An empty stored key is ignored: codex is probed (and is not installed here).
  EXPECT_EQ(probe_agent_auth(*ctx_, "codex", std::nullopt, true)->detail, "codex CLI not found on host");
}

TEST_F(AgentAuthProbeTest, MissingProgramIsAnUnknownAnswerThatIsCachedAndPublished) {
  auto result = probe_agent_auth(*ctx_, "codex", std::nullopt, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->auth_status, AuthStatus::Unknown);
  EXPECT_EQ(result->detail, "codex CLI not found on host");
  EXPECT_EQ(sent_events(), std::vector<std::string>{"agents-updated"});
  // The same status again publishes nothing.
  ASSERT_TRUE(probe_agent_auth(*ctx_, "codex", std::nullopt, true));
  EXPECT_TRUE(sent_events().empty());
}

TEST_F(AgentAuthProbeTest, AnswersAreSingleFlightAndFreshForThreeHundredSeconds) {
  link("codex");
  std::chrono::steady_clock::time_point now{1h};
  ctx_->auth_status_cache = std::make_shared<engine::agents::AuthStatusCache>([&] { return now; });
  ScopedEnv out("FAKE_AUTH_OUTPUT", "Logged in");
  ScopedEnv delay("FAKE_AUTH_DELAY", "0.3");
  std::vector<std::thread> callers;
  std::vector<std::uint64_t> checked(4);
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back(
        [&, i] { checked[i] = probe_agent_auth(*ctx_, "codex", std::nullopt, false)->checked_at; });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(starts(), 1u);
  for (auto c : checked) EXPECT_EQ(c, checked[0]);

  now += 300s;
  EXPECT_EQ(probe_agent_auth(*ctx_, "codex", std::nullopt, false)->checked_at, checked[0]);
  EXPECT_EQ(starts(), 1u);
  now += 1s;
  ASSERT_TRUE(probe_agent_auth(*ctx_, "codex", std::nullopt, false));
  EXPECT_EQ(starts(), 2u);
  ASSERT_TRUE(probe_agent_auth(*ctx_, "codex", std::nullopt, true));
  EXPECT_EQ(starts(), 3u);
}

TEST_F(AgentAuthProbeTest, AccountsAreChecked) {
  write_accounts(
      "  - {id: work, agent_id: codex, email: a@b, auth_method: oauth, created_at: "
      "'2024-01-01T00:00:00Z'}\n");
  const std::string tail = ". Pick an account that exists on this host, or use the system login.";
  struct Case {
    std::string agent;
    std::optional<std::string> account;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"codex", "  ", "system"},
      {"codex", " system ", "system"},
      {"codex", std::nullopt, "system"},
      {"codex", "work", "work"},
      {"gemini", "work", "The account requested for this probe (work) cannot be used with this agent" + tail},
      {"codex", "bad/id", "The account id requested for this probe is invalid" + tail},
      {"codex", "nobody",
       "The account requested for this probe (nobody) is not in the account registry" + tail},
      {"claude-code", "work",
       "The account requested for this probe (work) belongs to a different agent" + tail},
  };
  for (const auto& c : cases) {
    auto key = resolve_probe_account(*ctx_, c.agent, c.account);
    EXPECT_EQ(key ? key->account_id : key.error(), c.outcome) << c.agent << " " << c.account.value_or("-");
  }
}

TEST_F(AgentAuthProbeTest, ManagedAccountsAreProbedButNeverPublish) {
  write_accounts(
      "  - {id: work, agent_id: codex, email: a@b, auth_method: oauth, created_at: "
      "'2024-01-01T00:00:00Z'}\n");
  link("codex");
  ScopedEnv out("FAKE_AUTH_OUTPUT", "Logged in");
  auto result = probe_agent_auth(*ctx_, "codex", "work", true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->account_id, "work");
  EXPECT_EQ(result->auth_status, AuthStatus::Authenticated);
  EXPECT_TRUE(sent_events().empty());

  // Finalizing is recorded only for a refreshed, authenticated answer; its failures are warnings.
  log::ScopedCapture capture;
  ASSERT_TRUE(agent_auth_probe(*ctx_, "codex", "work", false, true));
  EXPECT_FALSE(capture.contains(log::Level::Warn, "could not record re-auth"));
  auto finalized = agent_auth_probe(*ctx_, "codex", "work", true, true);
  ASSERT_TRUE(finalized);
  EXPECT_EQ(finalized->auth_status, AuthStatus::Authenticated);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "agent_auth_probe: could not record re-auth for codex: "));
}

TEST_F(AgentAuthProbeTest, GeminiCredentialFilesAndTheAllAgentsPass) {
  const auto home = scratch_ / "home";
  ScopedEnv home_env("HOME", home.string());
  save_agents([](adapters::AgentsFile& f) {
    adapters::AgentConfig stray = f.agents[0];
    stray.id = "stray";
    f.agents.insert(f.agents.begin() + 1, stray);
  });
  EXPECT_EQ(probe_agent_auth(*ctx_, "gemini", std::nullopt, true)->auth_status, AuthStatus::LoggedOut);
  tavrin::testing::write_file(home / ".gemini" / "oauth_creds.json", "{}");
  auto all = agent_auth_probe_all(*ctx_, true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].agent_id, "claude-code");
  EXPECT_EQ((*all)[1].agent_id, "stray");
  EXPECT_EQ((*all)[1].auth_status, AuthStatus::Unknown);
  EXPECT_EQ((*all)[1].detail, "Unknown agent: stray");
  EXPECT_EQ((*all)[3].auth_status, AuthStatus::Authenticated);
  EXPECT_EQ((*all)[3].method, AuthProbeMethod::OAuth);
}

TEST(AuthProbeResultJson, AbsentKeysAreLeftOut) {
  AgentAuthProbeResult r{"codex", std::nullopt, AuthStatus::LoggedOut, std::nullopt, 5, std::nullopt};
  EXPECT_EQ(auth_probe_result_json(r).dump(),
            R"({"agent_id":"codex","auth_status":"logged_out","checked_at":5})");
  r.account_id = "work";
  r.method = AuthProbeMethod::ApiKey;
  r.detail = "d";
  EXPECT_EQ(
      auth_probe_result_json(r).dump(),
      R"({"agent_id":"codex","account_id":"work","auth_status":"logged_out","method":"api_key","checked_at":5,"detail":"d"})");
}

}  // namespace
}  // namespace tavrin::engine::agents
