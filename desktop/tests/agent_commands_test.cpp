#include "desktop/ipc/agent_commands.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/agents_file.hpp"
#include "desktop/tests/support/desktop_context.hpp"
#include "engine/agents/mode_taxonomy_cache.hpp"
#include "engine/agents/model_discovery.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/scoped_env.hpp"

namespace tavrin::desktop::ipc {
namespace {

class AgentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    std::filesystem::create_symlink(tavrin::testing::fake_agent(), bin_ / "claude");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(bin_);
  }

  testing::DesktopContext env_;
  // The model cache lives under the data root the engine is given.
  tavrin::testing::ScopedEnv root_env_{"TAVRIN_ROOT", env_.paths.root.string()};
  AppState& state() { return *env_.shell->app; }
  std::filesystem::path bin_ = env_.paths.root.parent_path() / "bin";
  std::string old_path_;
};

TEST_F(AgentCommandsTest, DetectAllAgentsLocatesEveryAgentInFileOrder) {
  auto file = adapters::default_agents_file(*state().context->harness_registry);
  adapters::AgentConfig stray = file.agents[0];
  stray.id = "stray";
  file.agents = {file.agents[0], stray};
  ASSERT_TRUE(adapters::save_agents_file(env_.paths.agents_file, file));
  auto all = detect_all_agents(state());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0]["agent_id"], "claude-code");
  EXPECT_EQ((*all)[0]["result"]["success"], true);
  EXPECT_EQ((*all)[0]["result"]["cli_version"], nullptr);
  EXPECT_EQ((*all)[1]["agent_id"], "stray");
  EXPECT_EQ((*all)[1]["result"].dump(),
            R"({"success":false,"message":"Unknown agent: stray","cli_found":false,"cli_version":null,)"
            R"("cli_path":null,"cli_binary":null,"stale_override_cleared":false})");
  EXPECT_EQ((*all)[2]["result"]["success"], false);  // codex is not installed here
}

TEST_F(AgentCommandsTest, DetectAllAgentsClearsADanglingPathWithoutRunningAnything) {
  const auto starts = bin_.parent_path() / "starts.log";
  ::setenv("FAKE_AGENT_LOG", starts.c_str(), 1);
  auto file = adapters::default_agents_file(*state().context->harness_registry);
  const std::string gone = (bin_.parent_path() / "gone-claude").string();
  file.agents[0].cli_path = gone;
  ASSERT_TRUE(adapters::save_agents_file(env_.paths.agents_file, file));
  auto all = detect_all_agents(state());
  ::unsetenv("FAKE_AGENT_LOG");
  ASSERT_TRUE(all);
  const auto& claude = (*all)[0]["result"];
  EXPECT_EQ(claude["success"], true);
  EXPECT_EQ(claude["stale_override_cleared"], true);
  EXPECT_EQ(claude["cli_version"], nullptr);
  EXPECT_EQ(claude["message"], "claude CLI found on PATH after bypassing the missing saved custom path (" +
                                   gone + "). The stale override was cleared.");
  EXPECT_FALSE(adapters::load_agents_file(env_.paths.agents_file, *state().context->harness_registry)
                   ->agents[0]
                   .cli_path);
  EXPECT_FALSE(std::filesystem::exists(starts));
}

TEST_F(AgentCommandsTest, DetectAgentCliProbesTheVersion) {
  auto one = detect_agent_cli(state(), "claude-code");
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["cli_version"], "fake-agent 1.2.3");
  EXPECT_TRUE(one->dump().starts_with(R"({"success":true,)"));
  auto missing = detect_agent_cli(state(), "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CommandError::internal("Agent not found: nobody"));
}

TEST_F(AgentCommandsTest, AccountWithoutAgentIsAValidationError) {
  auto usage =
      agent_usage_probe_command(state(), std::string(""), std::string("work"), false, false, std::nullopt);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().to_json().dump(),
            R"({"field":"agent_id","message":"account_id requires agent_id","type":"validation_error"})");
  EXPECT_FALSE(agent_auth_probe_command(state(), std::nullopt, std::string("work"), false, false));
  auto all = agent_usage_probe_command(state(), std::string(""), std::string(""), false, true, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  EXPECT_FALSE((*all)[0].contains("live_refresh"));
}

TEST_F(AgentCommandsTest, UpdateCheckEntriesStartWithTheAgentId) {
  auto statuses = agent_update_check_command(state(), std::nullopt);
  ASSERT_TRUE(statuses);
  ASSERT_EQ(statuses->size(), 3u);
  EXPECT_TRUE((*statuses)[0].dump().starts_with(R"({"agent_id":"claude-code","state":)"))
      << (*statuses)[0].dump();
  EXPECT_EQ(seed_model_cache(state(), "nobody", true).value(), nullptr);
}

TEST_F(AgentCommandsTest, SeedModelCacheRunsDiscoveryOnlyWhenForcedOrEmpty) {
  const auto starts = bin_.parent_path() / "seed-starts.log";
  ::setenv("FAKE_AGENT_LOG", starts.c_str(), 1);
  const std::vector<adapters::ModelOption> cached = {{"m1", "Model One", std::nullopt}};
  engine::agents::write_models_cache("claude-code", cached);
  const auto cache_text = [&] {
    std::ifstream in(env_.paths.root / "cache" / "claude-code-models.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = cache_text();

  // A cached list answers without running anything.
  EXPECT_EQ(seed_model_cache(state(), "claude-code", false).value(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(starts));
  EXPECT_EQ(cache_text(), before);

  // Forced, the agent's program is asked, whatever it then answers.
  EXPECT_EQ(seed_model_cache(state(), "claude-code", true).value(), nullptr);
  ::unsetenv("FAKE_AGENT_LOG");
  EXPECT_TRUE(std::filesystem::exists(starts));
}

}  // namespace
}  // namespace tavrin::desktop::ipc

namespace tavrin::desktop::ipc {
namespace {

TEST_F(AgentCommandsTest, CachedModelsAndModesAreReadBackInFileOrder) {
  EXPECT_EQ(get_cached_models("codex")->dump(), "[]");
  EXPECT_EQ(*get_cached_modes("codex"), nullptr);

  engine::agents::write_models_cache(
      "codex", {{"gpt-5", "GPT-5", std::string("flagship")}, {"gpt-5-mini", "GPT-5 mini", std::nullopt}});
  EXPECT_EQ(get_cached_models("codex")->dump(),
            R"([{"value":"gpt-5","display_name":"GPT-5","description":"flagship"},)"
            R"({"value":"gpt-5-mini","display_name":"GPT-5 mini","description":null}])");

  engine::agents::write_mode_taxonomy_cache(
      "codex",
      {"plan", {{"default", "Default", std::nullopt}, {"plan", "Plan", std::string("think first")}}});
  EXPECT_EQ(get_cached_modes("codex")->dump(),
            R"({"current_id":"plan","available":[{"id":"default","name":"Default","description":null},)"
            R"({"id":"plan","name":"Plan","description":"think first"}]})");

  // A file that is no taxonomy reads as none, not as an empty object.
  std::ofstream(env_.paths.root / "cache" / "claude-code-modes.json") << R"({"available": []})";
  EXPECT_EQ(*get_cached_modes("claude-code"), nullptr);
}

TEST_F(AgentCommandsTest, SeedingModesOfAnAgentWithoutAProgramStillAnswersNull) {
  auto seeded = seed_mode_cache(state(), "codex");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, nullptr);
  EXPECT_EQ(*get_cached_modes("codex"), nullptr);
}

TEST_F(AgentCommandsTest, HarnessDescriptorsAreListedInRegistryOrderWithTheirCapabilities) {
  auto listed = list_harness_descriptors(state());
  ASSERT_TRUE(listed);
  ASSERT_GE(listed->size(), 3u);
  std::vector<std::string> ids;
  for (const auto& info : *listed) ids.push_back(info["id"]);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3),
            (std::vector<std::string>{"claude-code", "codex", "gemini"}));

  const auto& codex = (*listed)[1];
  std::vector<std::string> keys;
  for (const auto& [key, value] : codex.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "provider", "display_name", "abbreviation", "is_default",
                                      "default_color", "default_color_var", "default_model", "cli_binary",
                                      "min_version", "caps", "is_dynamic", "registry_version", "icon_url"}));
  EXPECT_FALSE(codex["is_dynamic"].get<bool>());
  EXPECT_EQ(codex["registry_version"], nullptr);
  EXPECT_TRUE(codex["min_version"].is_string());
  EXPECT_EQ(codex["caps"]["mode_change_strategy"], "KillRespawn");
  EXPECT_EQ(codex["caps"].size(), 16u);
  EXPECT_EQ(codex["caps"].begin().key(), "resume_transport");
  // An enumeration's "None" is its name, never null.
  for (const auto& info : *listed)
    for (const auto& [key, value] : info["caps"].items()) EXPECT_FALSE(value.is_null()) << key;

  // The same order on the next call.
  EXPECT_EQ(*list_harness_descriptors(state()), *listed);
}

}  // namespace
}  // namespace tavrin::desktop::ipc
