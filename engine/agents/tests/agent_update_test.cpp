#include "engine/agents/agent_update.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using tavrin::testing::ScopedEnv;

class AgentUpdateTest : public testing::AgentTest {
 protected:
  adapters::AgentConfig entry(std::string_view id) {
    return *adapters::find_agent_entry(agents().agents, id);
  }
};

TEST_F(AgentUpdateTest, LocalUpdatesReplaceTheWholeEntryAndAnnounce) {
  ASSERT_TRUE(log::init({.filter = "info"}));
  auto change = entry("codex");
  change.name = "My Codex";
  change.cli_path = "/anywhere/codex";
  change.default_reasoning_effort = "high";
  log::ScopedCapture capture;
  const auto before = ctx_->agents_revision->load();
  auto list = agent_update(*ctx_, change, Caller::Local);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->revision, before + 1);
  EXPECT_EQ(entry("codex"), change);
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "agent_update: cli_path changed for codex: None -> Some(\"/anywhere/codex\") "
                               "(initiator: Local)"));
  EXPECT_EQ(sent_events(), std::vector<std::string>{"agents-updated"});
  EXPECT_EQ(agent_update(
                *ctx_,
                [] {
                  adapters::AgentConfig nobody;
                  nobody.id = "nobody";
                  return nobody;
                }(),
                Caller::Local)
                .error(),
            "Agent not found: nobody");
}

TEST_F(AgentUpdateTest, RemoteCliPathChangesMustMatchTheHostDetection) {
  const auto codex = link("codex");
  std::filesystem::create_symlink(codex, scratch_ / "codex-alias");
  auto change = entry("codex");

  change.cli_path = (scratch_ / "codex-alias").string();
  ASSERT_TRUE(agent_update(*ctx_, change, Caller::Remote));
  EXPECT_EQ(entry("codex").cli_path, change.cli_path);

  // Keeping the stored value is not a change, wherever it points.
  change.name = "renamed";
  ASSERT_TRUE(agent_update(*ctx_, change, Caller::Remote));

  change.cli_path = (scratch_ / "elsewhere").string();
  auto refused = agent_update(*ctx_, change, Caller::Remote);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "cli_path '" + *change.cli_path +
                "' does not match the host-detected location for codex (host detected: Some(\"" +
                (scratch_ / "codex-alias").string() +
                "\")). For security, portal users can only set cli_path to a value the host "
                "discovered via Detect on this machine. Click Detect again to refresh, or edit "
                "custom paths via the desktop app.");
  EXPECT_EQ(entry("codex").name, "renamed");

  // Clearing is never guarded.
  change.cli_path.reset();
  ASSERT_TRUE(agent_update(*ctx_, change, Caller::Remote));
  EXPECT_FALSE(entry("codex").cli_path);

  std::filesystem::remove(codex);
  change.cli_path = "/nowhere/codex";
  refused = agent_update(*ctx_, change, Caller::Remote);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(host detected: None)"), std::string::npos) << refused.error();
}

TEST_F(AgentUpdateTest, DefaultAccountChangesAreAnnouncedOnlyWhenTheyChange) {
  ASSERT_TRUE(update_agent_entry_for_account(*ctx_, "codex", "work"));
  EXPECT_EQ(entry("codex").default_account_id, "work");
  EXPECT_EQ(sent_events(), std::vector<std::string>{"agents-updated"});
  const auto text = tavrin::testing::read_file(paths_.agents_file);
  ASSERT_TRUE(update_agent_entry_for_account(*ctx_, "codex", "work"));
  EXPECT_TRUE(sent_events().empty());
  EXPECT_EQ(tavrin::testing::read_file(paths_.agents_file), text);
  ASSERT_TRUE(update_agent_entry_for_account(*ctx_, "codex", std::nullopt));
  EXPECT_FALSE(entry("codex").default_account_id);
  EXPECT_EQ(update_agent_entry_for_account(*ctx_, "nobody", "x").error(), "Agent not found: nobody");
}

TEST_F(AgentUpdateTest, ConnectionTestOfACustomPath) {
  const auto other = link("other-tool");
  save_agents([&](adapters::AgentsFile& f) { f.agents[1].cli_path = other.string(); });
  {
    auto result = test_agent_connection(*ctx_, "codex");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success || result->cli_found || result->stale_override_cleared);
    EXPECT_EQ(result->message,
              "Binary at " + other.string() + " on host is not the codex CLI (got: fake-agent 1.2.3)");
    EXPECT_EQ(result->cli_version, "fake-agent 1.2.3");
    EXPECT_EQ(result->cli_path, other.string());
    EXPECT_EQ(result->cli_binary, "codex");
  }
  {
    ScopedEnv version("FAKE_AGENT_VERSION", "Codex-CLI 0.90.0");
    auto result = test_agent_connection(*ctx_, "codex");
    EXPECT_TRUE(result->success && result->cli_found);
    EXPECT_EQ(result->message, "codex CLI found at " + other.string() + " on host");
  }
  {
    ScopedEnv mode("FAKE_AGENT_MODE", "fail");
    EXPECT_EQ(test_agent_connection(*ctx_, "codex")->message,
              "Binary at " + other.string() + " on host failed to execute");
  }
  std::filesystem::remove(other);
  auto missing = test_agent_connection(*ctx_, "codex");
  EXPECT_EQ(missing->message, "CLI path does not exist on host: " + other.string());
  EXPECT_FALSE(missing->cli_version);
  // Nothing was saved by the test itself.
  EXPECT_EQ(entry("codex").cli_path, other.string());
}

TEST_F(AgentUpdateTest, ConnectionTestWithoutCustomPathDetects) {
  link("claude");
  auto result = test_agent_connection(*ctx_, "claude-code");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->cli_version, "fake-agent 1.2.3");

  link("acp-test-bin");
  register_acp("acp-tested", "acp-test-bin", {{"FAKE_AGENT_MODE", "acp"}});
  save_agents([&](adapters::AgentsFile& f) {
    adapters::find_agent_entry(f.agents, "acp-tested")->cli_path = (bin_ / "acp-test-bin").string();
  });
  auto acp = test_agent_connection(*ctx_, "acp-tested");
  ASSERT_TRUE(acp) << acp.error();
  EXPECT_TRUE(acp->success);
  EXPECT_EQ(starts(), 2u);  // the probe of claude and the handshake
  EXPECT_EQ(test_agent_connection(*ctx_, "nobody").error(), "Agent not found: nobody");
}

}  // namespace
}  // namespace tavrin::engine::agents
