#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/claude/claude_cli.hpp"
#include "adapters/prompt_attachments.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/fixture_programs.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters::claude {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Args = std::vector<std::string>;

class ClaudeArgs : public ::testing::Test {
 protected:
  Args args(const SpawnConfig& config) {
    auto built = ClaudeAdapter::build_args(config);
    EXPECT_TRUE(built) << (built ? "" : built.error().display());
    return built ? *built : Args{};
  }
  std::string images() const {
    return std::filesystem::canonical(dir_ / "run" / "tavrin" / "tavrin-images").string();
  }
  std::string files() const {
    return std::filesystem::canonical(dir_ / "run" / "tavrin" / "tavrin-files").string();
  }
  Args tail() const { return {"--add-dir", images(), "--add-dir", files()}; }
  static Args head() {
    return {"--input-format", "stream-json", "--output-format",
            "stream-json",    "--verbose",   "--include-partial-messages"};
  }
  static Args join(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
};

TEST_F(ClaudeArgs, NoOptionsGiveElevenElements) {
  const Args built = args(SpawnConfig{});
  EXPECT_EQ(built, join({head(), {"--allow-dangerously-skip-permissions"}, tail()}));
  EXPECT_EQ(built.size(), 11u);
}

TEST_F(ClaudeArgs, StagingFoldersArePrivate) {
  args(SpawnConfig{});
  for (const auto& folder : {dir_ / "run" / "tavrin", dir_ / "run" / "tavrin" / "tavrin-images"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(ClaudeArgs, McpServerNeedsItsConfigFile) {
  SpawnConfig config;
  config.mcp = McpSpawnConfig{};
  auto refused = ClaudeAdapter::build_args(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Failed to spawn process: Claude (ConfigFileFlag) spawned without config_path; lifecycle "
            "invariant violated");
  config.mcp->config_file = "/tmp/mcp.json";
  const Args built = args(config);
  EXPECT_EQ(built, join({head(),
                         {"--mcp-config", "/tmp/mcp.json", "--permission-prompt-tool",
                          "mcp__tavrin__permission_prompt", "--allow-dangerously-skip-permissions"},
                         tail()}));
}

TEST_F(ClaudeArgs, SettingsInTheirOrder) {
  SpawnConfig config;
  config.permission_mode = "plan";
  config.system_prompt = SystemPromptPlan{"Be brief", std::filesystem::path("/p/append.md"), false};
  config.reasoning_effort = "ultra";
  config.model = "claude-opus";
  config.resume.conversation_id = "c1";
  config.resume.metadata["fork_pending"] = core::JsonValue(nlohmann::json(true));
  config.extra_dirs = {"/no/such/dir"};
  const Args built = args(config);
  EXPECT_EQ(built, join({head(),
                         {"--allow-dangerously-skip-permissions", "--permission-mode", "plan",
                          "--append-system-prompt", "Be brief", "--append-system-prompt-file", "/p/append.md",
                          "--effort", "xhigh", "--settings", "{\"ultracode\":true}", "--model", "claude-opus",
                          "--resume", "c1", "--fork-session"},
                         tail(),
                         {"--add-dir", "/no/such/dir"}}));
}

TEST_F(ClaudeArgs, EdgeValues) {
  SpawnConfig config;
  config.permission_mode = "";
  config.model = "";
  config.resume.conversation_id = "";
  config.resume.metadata["fork_pending"] = core::JsonValue(nlohmann::json(true));
  config.reasoning_effort = "Ultra";
  config.system_prompt = SystemPromptPlan{std::nullopt, std::filesystem::path("/p/a.md"), true};
  const Args built = args(config);
  EXPECT_EQ(built, join({head(),
                         {"--allow-dangerously-skip-permissions", "--append-system-prompt-file", "/p/a.md",
                          "--exclude-dynamic-system-prompt-sections", "--effort", "Ultra"},
                         tail()}));
  SpawnConfig text_flag;
  text_flag.resume.conversation_id = "c1";
  text_flag.resume.metadata["fork_pending"] = core::JsonValue(nlohmann::json("true"));
  EXPECT_EQ(args(text_flag),
            join({head(), {"--allow-dangerously-skip-permissions", "--resume", "c1"}, tail()}));
}

TEST(ClaudeSpawn, MissingProgramIsASpawnError) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  ClaudeAdapter adapter("", std::nullopt, {});
  SpawnConfig config;
  config.cli_path = (dir / "nothing").string();
  auto spawned = adapter.spawn(config);
  ASSERT_FALSE(spawned);
  EXPECT_TRUE(spawned.error().display().starts_with("Failed to spawn process: Failed to spawn claude: "))
      << spawned.error().display();
}

TEST(ClaudeCli, SearchOrder) {
  TempDir dir;
  const auto fake = testing::fixture_program("fake-claude");
  ClaudeCliSearch search;
  search.path = (dir / "bin").string() + ":" + (dir / "other").string();
  search.home = dir / "home";
  search.system_fallbacks = {dir / "usr-local-bin" / "claude"};
  EXPECT_EQ(find_claude_cli(search).error().display(),
            "Agent CLI not found: " + std::string(kClaudeNotFound));

  std::filesystem::create_directories(dir / "usr-local-bin" / "claude");  // a folder is not taken
  EXPECT_FALSE(find_claude_cli(search));
  testing::link_program(dir / "home" / ".local" / "bin", "claude", fake);
  EXPECT_EQ(*find_claude_cli(search), dir / "home" / ".local" / "bin" / "claude");
  testing::link_program(dir / "other", "claude", fake);
  EXPECT_EQ(*find_claude_cli(search), dir / "other" / "claude");

  search.path.reset();
  search.home.reset();
  EXPECT_FALSE(find_claude_cli(search));
}

TEST(ClaudeCli, DetectionOutcomes) {
  TempDir dir;
  const auto fake = testing::fixture_program("fake-claude").string();
  ClaudeCliSearch nowhere;
  nowhere.system_fallbacks.clear();
  EXPECT_EQ(detect_claude_cli(fake, core::Semver{1, 0, 0}, nowhere),
            (DetectionOutcome{"Claude Code 2.1.0 detected and validated", core::Semver{2, 1, 0}, true}));
  EXPECT_EQ(detect_claude_cli(fake, core::Semver{3, 0, 0}, nowhere),
            (DetectionOutcome{"Version 2.1.0 is below minimum required version 3.0.0", core::Semver{2, 1, 0},
                              false}));
  EXPECT_EQ(detect_claude_cli(dir.path().string(), core::Semver{}, nowhere).message,
            "Detection failed: Agent CLI not found: Custom CLI path does not exist or is not a file: " +
                dir.path().string());
  EXPECT_EQ(detect_claude_cli(std::nullopt, core::Semver{}, nowhere).message,
            "Detection failed: Agent CLI not found: " + std::string(kClaudeNotFound));
  ScopedEnv failing("FAKE_AGENT_MODE", "fail");
  EXPECT_EQ(detect_claude_cli(testing::fake_agent().string(), core::Semver{}, nowhere).message,
            "Detection failed: Failed to detect agent: claude --version failed: boom\n");
}

}  // namespace
}  // namespace tavrin::adapters::claude
