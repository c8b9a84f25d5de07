#include "engine/agents/agent_update_check.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

class AgentUpdateCheckTest : public testing::AgentTest {};

engine::harnesses::HarnessUpdateStatus up_to_date(std::string version) {
  engine::harnesses::HarnessUpdateStatus s;
  s.state = engine::harnesses::HarnessUpdateState::UpToDate;
  s.installed_version = s.latest_version = std::move(version);
  return s;
}

TEST_F(AgentUpdateCheckTest, SelectedAgentsInLoaderOrderWithOneCatalogLookup) {
  register_acp("acp-updatable", "acp-bin", {});
  save_agents([](adapters::AgentsFile& f) {
    adapters::AgentConfig stray = f.agents[0];
    stray.id = "stray";
    // The file holds codex and the stray entry; the rest come from the defaults.
    f.agents = {f.agents[1], stray};
  });
  int lookups = 0;
  std::vector<std::string> started;
  UpdateCheckPassSteps steps;
  steps.refresh_catalog = [&]() -> Result<engine::harnesses::AcpCatalog, std::string> {
    ++lookups;
    return engine::harnesses::AcpCatalog{};
  };
  steps.start_check = [&](std::string id, engine::harnesses::PassCatalog catalog) {
    started.push_back(id);
    EXPECT_TRUE(catalog);
    return std::async(std::launch::deferred,
                      [id]() -> Result<engine::harnesses::HarnessUpdateStatus, std::string> {
                        if (id == "gemini") throw std::runtime_error("check crashed");
                        return up_to_date("1.0.0");
                      });
  };
  log::ScopedCapture capture;
  auto statuses = check_updates_for_all_agents(ctx_->harness_update, steps);
  ASSERT_TRUE(statuses) << statuses.error();
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(started, (std::vector<std::string>{"codex", "claude-code", "gemini", "acp-updatable"}));
  ASSERT_EQ(statuses->size(), 4u);
  EXPECT_EQ((*statuses)[0].first, "codex");
  EXPECT_EQ((*statuses)[0].second.state, engine::harnesses::HarnessUpdateState::UpToDate);
  EXPECT_EQ((*statuses)[2].first, "gemini");
  EXPECT_EQ((*statuses)[2].second.state, engine::harnesses::HarnessUpdateState::Failed);
  ASSERT_TRUE((*statuses)[2].second.error);
  EXPECT_EQ((*statuses)[2].second.error->code, "latest_version_failed");
  EXPECT_TRUE(
      capture.contains(log::Level::Error, "Harness update check task failed for gemini: check crashed"));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Harness update check failed for gemini: Harness update check task failed."));
}

TEST_F(AgentUpdateCheckTest, NoAcpAgentNoCatalogAndAMissingFileIsNoError) {
  int lookups = 0;
  UpdateCheckPassSteps steps;
  steps.refresh_catalog = [&]() -> Result<engine::harnesses::AcpCatalog, std::string> {
    ++lookups;
    return engine::harnesses::AcpCatalog{};
  };
  steps.start_check = [&](std::string, engine::harnesses::PassCatalog catalog) {
    EXPECT_FALSE(catalog);
    return std::async(
        std::launch::deferred,
        []() -> Result<engine::harnesses::HarnessUpdateStatus, std::string> { return up_to_date("2.0.0"); });
  };
  auto statuses = check_updates_for_all_agents(ctx_->harness_update, steps);
  ASSERT_TRUE(statuses);
  EXPECT_EQ(statuses->size(), 3u);
  EXPECT_EQ(lookups, 0);
}

TEST_F(AgentUpdateCheckTest, TheDefaultChecksOfThisBuildFailIntoStatuses) {
  log::ScopedCapture capture;
  auto statuses = check_updates_for_all_agents(ctx_->harness_update);
  ASSERT_TRUE(statuses);
  ASSERT_EQ(statuses->size(), 3u);
  EXPECT_EQ((*statuses)[0].second.state, engine::harnesses::HarnessUpdateState::Failed);
  // Codex answers with its own service's status.
  EXPECT_EQ((*statuses)[1].second.state, engine::harnesses::HarnessUpdateState::Unknown);
  auto one = spawn_check(ctx_->harness_update, "claude-code");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->first, "claude-code");
  EXPECT_EQ(one->second.error->message, "Could not check the latest stable harness version.");

  tavrin::testing::write_file(paths_.agents_file, "not: [valid");
  EXPECT_TRUE(check_updates_for_all_agents(ctx_->harness_update)
                  .error()
                  .starts_with("Failed to parse agents file: "));
}

}  // namespace
}  // namespace tavrin::engine::agents
