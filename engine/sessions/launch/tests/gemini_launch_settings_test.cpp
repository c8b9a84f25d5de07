#include "engine/sessions/launch/gemini_launch_settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using mcp_config::AssistantMcpServer;
using tavrin::testing::read_file;
using tavrin::testing::TempDir;
using tavrin::testing::write_file;

AssistantMcpServer remote(std::string name, bool enabled = true) {
  return {std::move(name), mcp_config::HttpTransport{"https://m.example/mcp", {{"X-A", "1"}}}, enabled};
}
AssistantMcpServer local(std::string name) {
  return {std::move(name), mcp_config::StdioTransport{"srv", {"--x"}, {}, std::nullopt}, true};
}

class GeminiSettingsTest : public ::testing::Test {
 protected:
  core::WorkItemFull session(bool assistant = false) {
    core::WorkItemFull w;
    w.id = core::Uuid::new_v4();
    w.working_directory = (dir_ / "workspace").string();
    if (assistant) {
      core::AssistantKind kind;
      kind.agent.agent_id = "gemini";
      w.kind = kind;
    } else {
      w.kind = core::InteractiveKind{core::AgentBinding{"gemini", std::nullopt, {}}};
    }
    return w;
  }
  TempDir dir_{"tavrin-gemini"};
  std::filesystem::path root_ = dir_ / "root";
  std::filesystem::path platform_ = dir_ / "platform-settings.json";
};

TEST_F(GeminiSettingsTest, OnlyEnabledRemoteServersOfGeminiMakeAFile) {
  const core::WorkItemFull w = session();
  EXPECT_FALSE(
      prepare_gemini_launch_settings("gemini", w, root_, {local("a")}, platform_).system_settings_path);
  EXPECT_FALSE(prepare_gemini_launch_settings("gemini", w, root_, {remote("off", false)}, platform_)
                   .system_settings_path);
  EXPECT_FALSE(
      prepare_gemini_launch_settings("Gemini", w, root_, {remote("r")}, platform_).system_settings_path);
  EXPECT_FALSE(std::filesystem::exists(root_ / "mcp-spawn"));
}

TEST_F(GeminiSettingsTest, PerLaunchFileCopiesThePlatformSettingsAndReportsShadowedNames) {
  write_file(platform_,
             R"({"theme":"dark","mcpServers":{"b":{"command":"x"},"a":{"command":"y"},"keep":{}}})");
  const core::WorkItemFull w = session();
  const auto result =
      prepare_gemini_launch_settings("gemini", w, root_, {remote("a"), local("s"), remote("b")}, platform_);
  ASSERT_TRUE(result.system_settings_path);
  EXPECT_EQ(*result.system_settings_path, root_ / "mcp-spawn" / (w.id.to_string() + ".gemini-settings.json"));
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{
                "Tavrin's per-launch Gemini settings shadow a system-level MCP server named a "
                "for this session only. Rename one of them to keep both.",
                "Tavrin's per-launch Gemini settings shadow a system-level MCP server named b "
                "for this session only. Rename one of them to keep both."}));
  const auto settings = nlohmann::json::parse(read_file(*result.system_settings_path));
  EXPECT_EQ(settings["theme"], "dark");
  EXPECT_EQ(settings["mcpServers"]["a"]["httpUrl"], "https://m.example/mcp");
  EXPECT_TRUE(settings["mcpServers"].contains("keep"));
  EXPECT_FALSE(settings["mcpServers"].contains("s"));
  struct stat st {};
  ASSERT_EQ(::stat(result.system_settings_path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(GeminiSettingsTest, ProblemsBecomeSessionWarnings) {
  const core::WorkItemFull w = session();
  EXPECT_EQ(
      prepare_gemini_launch_settings("gemini", w, std::nullopt, {remote("r")}, platform_).warnings,
      (std::vector<std::string>{"Tavrin could not read its storage root; remote Gemini MCP servers were "
                                "skipped for this session."}));
  write_file(root_ / "mcp-spawn", "a file, not a folder");
  const auto failed = prepare_gemini_launch_settings("gemini", w, root_, {remote("r")}, platform_);
  ASSERT_EQ(failed.warnings.size(), 1u);
  EXPECT_TRUE(failed.warnings[0].starts_with("Tavrin could not write per-launch Gemini MCP settings ("));
  EXPECT_TRUE(failed.warnings[0].ends_with("); remote MCP servers were skipped for this session."));
  EXPECT_FALSE(failed.system_settings_path);
}

TEST_F(GeminiSettingsTest, AssistantSessionsWriteTheWorkspaceSettings) {
  const core::WorkItemFull w = session(true);
  write_file(dir_ / "workspace" / ".gemini" / "settings.json", R"({"mcpServers":{"old":{"command":"o"}}})");
  const auto result =
      prepare_gemini_launch_settings("gemini", w, root_, {local("s"), remote("r")}, platform_);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_FALSE(result.system_settings_path);
  const auto settings = nlohmann::json::parse(read_file(dir_ / "workspace" / ".gemini" / "settings.json"));
  EXPECT_EQ(settings["mcpServers"]["s"]["command"], "srv");
  EXPECT_EQ(settings["mcpServers"]["r"]["httpUrl"], "https://m.example/mcp");
  EXPECT_TRUE(settings["mcpServers"].contains("old"));

  write_file(dir_ / "workspace" / ".gemini" / "settings.json", R"({"mcpServers":[]})");
  const auto failed = prepare_gemini_launch_settings("gemini", w, root_, {local("s")}, platform_);
  ASSERT_EQ(failed.warnings.size(), 1u);
  EXPECT_TRUE(failed.warnings[0].starts_with("Failed to update Gemini MCP settings: "));
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
