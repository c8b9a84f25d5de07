#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/toml_text.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/mcp_config/sidecar_args.hpp"
#include "engine/mcp_config/terminal_artifacts.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::mcp_config {
namespace {

using tavrin::testing::TempDir;
using tavrin::testing::write_file;

AssistantMcpServer stdio(std::string name, std::vector<std::string> args = {},
                         std::map<std::string, std::string> env = {},
                         std::optional<std::string> cwd = std::nullopt) {
  return AssistantMcpServer{std::move(name),
                            StdioTransport{"npx", std::move(args), std::move(env), std::move(cwd)}, true};
}

AssistantMcpServer http(std::string name, std::map<std::string, std::string> headers = {}) {
  return AssistantMcpServer{std::move(name), HttpTransport{"https://mcp.example", std::move(headers)}, true};
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(McpServersDocument, EntriesSkipReservedAndDisabledServers) {
  core::log::ScopedCapture capture;
  auto disabled = stdio("off");
  disabled.enabled = false;
  auto entries = mcp_entries_from_servers({stdio("tavrin"), disabled, stdio("plain"), http("remote")});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(capture.contains(core::log::Level::Warn, "skipping reserved MCP entry name 'tavrin'"));
  EXPECT_EQ(capture.lines().size(), 1u);

  std::map<std::string, McpServerEntry> map(entries.begin(), entries.end());
  EXPECT_EQ(
      *serialize_mcp_servers(map),
      "{\n  \"mcpServers\": {\n    \"plain\": {\n      \"command\": \"npx\",\n      \"args\": []\n    },\n"
      "    \"remote\": {\n      \"type\": \"http\",\n      \"url\": \"https://mcp.example\"\n    }\n  }\n}");
  EXPECT_EQ(*serialize_mcp_servers({}), "{\n  \"mcpServers\": {}\n}");
}

TEST(McpServersDocument, CwdWarningUnlessItIsThePluginRoot) {
  core::log::ScopedCapture capture;
  (void)mcp_entries_from_servers(
      {stdio("p", {}, {{"PLUGIN_ROOT", "/plugins/p"}}, std::string("/plugins/p/"))});
  EXPECT_TRUE(capture.lines().empty());
  (void)mcp_entries_from_servers({stdio("q", {}, {}, std::string("/elsewhere"))});
  EXPECT_TRUE(capture.contains(core::log::Level::Warn,
                               "MCP server q declares cwd /elsewhere but Claude's .mcp.json has no cwd key"));
}

TEST(McpSpawnConfig, OwnEntryWinsAndFilesAreOwnerOnlyFromTheStart) {
  TempDir root("tavrin-spawn");
  std::filesystem::create_directories(root / "mcp-spawn");
  std::filesystem::permissions(root / "mcp-spawn", std::filesystem::perms(0755));
  const auto path = mcp_spawn_config_path(root.path(), "abc");
  EXPECT_EQ(path, root / "mcp-spawn" / "abc.json");
  auto args = build_mcp_sidecar_args(
      {7, "/p", "abc", std::nullopt, std::nullopt, std::nullopt, std::string("boot"), false, false});
  ASSERT_TRUE(write_mcp_spawn_config(path, "/bin/tavrin-mcp", args,
                                     std::pair<std::string, std::string>{"TAVRIN_MCP_RESTART_SECRET", "s"},
                                     {stdio("tavrin"), stdio("a-extra")}));
  EXPECT_EQ(mode_of(root / "mcp-spawn"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  auto document = nlohmann::json::parse(*core::read_file(path));
  EXPECT_EQ(document["mcpServers"]["tavrin"]["command"], "/bin/tavrin-mcp");
  EXPECT_EQ(document["mcpServers"]["tavrin"]["timeout"], 604800000);
  EXPECT_EQ(document["mcpServers"]["tavrin"]["env"]["TAVRIN_MCP_RESTART_SECRET"], "s");
  EXPECT_EQ(document["mcpServers"]["tavrin"]["args"].back(), "--mcp-bootstrap=boot");
  EXPECT_TRUE(document["mcpServers"].contains("a-extra"));

  core::log::ScopedCapture capture;
  delete_mcp_spawn_config(path);
  delete_mcp_spawn_config(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(SidecarArgs, FixedOrderAndWholeValues) {
  EXPECT_EQ(build_mcp_sidecar_args({0, "/my project", "s", {}, {}, {}, {}, false, false}),
            (std::vector<std::string>{"--port=0", "--project-path=/my project", "--session-id=s"}));
  EXPECT_EQ(build_mcp_sidecar_args({4242, "/p", "s", "a", "u", "User Name", "b=c", true, true}),
            (std::vector<std::string>{"--port=4242", "--project-path=/p", "--session-id=s",
                                      "--assistant-id=a", "--triggering-user-id=u",
                                      "--triggering-user-name=User Name", "--mcp-bootstrap=b=c",
                                      "--enable-session-title-tool", "--enable-computer-use"}));
  EXPECT_EQ(build_mcp_sidecar_args({1, "/p", "s", std::string(), {}, {}, {}, false, false})[3],
            "--assistant-id=");
}

TEST(TerminalArtifacts, RenderingPerHarness) {
  TempDir dir("tavrin-artifacts");
  const auto no_platform = dir / "none.json";
  const std::vector<AssistantMcpServer> servers = {
      stdio("tavrin", {"-y", "x y"}, {{"B", "2"}, {"A", "1"}}, std::string("/w")), http("remote"),
      stdio("dup", {}), stdio("dup", {"second"})};

  auto claude =
      nlohmann::json::parse(**render_terminal_mcp_config("claude-code", servers, {}, "/n.sh", no_platform));
  EXPECT_FALSE(claude["mcpServers"].contains("tavrin"));
  EXPECT_EQ(claude["mcpServers"]["dup"]["args"][0], "second");

  const std::string codex = **render_terminal_mcp_config("codex", servers, {}, "/n.sh", no_platform);
  EXPECT_EQ(codex,
            "mcp_servers.tavrin.command=\"npx\"\nmcp_servers.tavrin.args=[\"-y\", \"x y\"]\n"
            "mcp_servers.tavrin.env={ A = \"1\", B = \"2\" }\nmcp_servers.tavrin.cwd=\"/w\"\n"
            "mcp_servers.dup.command=\"npx\"\nmcp_servers.dup.args=[]\n"
            "mcp_servers.dup.command=\"npx\"\nmcp_servers.dup.args=[\"second\"]\n");
  // Each line is one valid TOML override.
  EXPECT_TRUE(core::parse_toml("a.args=[\"-y\", \"x y\"]\n"));
  EXPECT_FALSE(*render_terminal_mcp_config("codex", {http("only-remote")}, {}, "/n.sh", no_platform));

  auto opencode =
      nlohmann::json::parse(**render_terminal_mcp_config("opencode", servers, {}, "/n.sh", no_platform));
  EXPECT_EQ(opencode["mcp"]["tavrin"]["command"], nlohmann::json::array({"npx", "-y", "x y"}));
  EXPECT_FALSE(opencode["mcp"]["tavrin"].contains("cwd"));
  EXPECT_EQ(opencode["mcp"]["dup"]["environment"], nlohmann::json::object());
  EXPECT_EQ(opencode["mcp"]["remote"]["type"], "remote");

  EXPECT_FALSE(*render_terminal_mcp_config("unknown-harness", servers, {}, "/n.sh", no_platform));
}

TEST(TerminalArtifacts, GeminiHooksAreInstalledOnceAndRemovedPrecisely) {
  TempDir dir("tavrin-gemini");
  const auto platform = dir / "settings.json";
  const std::filesystem::path script = "/data/agent-hooks/notify.sh";
  const std::string managed = agent_hook_command(script, "gemini");
  EXPECT_EQ(managed, "/bin/sh '/data/agent-hooks/notify.sh' gemini");
  EXPECT_EQ(agent_hook_command("/it's", "x"), R"(/bin/sh '/it'"'"'s' x)");

  nlohmann::json base = {
      {"theme", "dark"},
      {"hooks",
       {{"BeforeTool",
         {{{"matcher", "Bash"}, {"hooks", {{{"name", "tavrin-terminal-status"}, {"command", managed}}}}}}},
        {"AfterTool",
         {{{"hooks",
            {{{"name", "x"}, {"command", managed}}, {{"name", "foreign"}, {"command", "other"}}}}}}}}}};
  write_file(platform, base.dump());
  auto rendered = render_terminal_mcp_config("gemini", {}, script, script, platform);
  ASSERT_TRUE(rendered && *rendered);
  auto settings = nlohmann::json::parse(**rendered);
  EXPECT_EQ(settings["theme"], "dark");
  EXPECT_EQ(settings["mcpServers"], nlohmann::json::object());
  EXPECT_EQ(settings["hooksConfig"]["enabled"], true);
  EXPECT_EQ(settings["hooks"].size(), 7u);
  EXPECT_EQ(settings["hooks"]["BeforeTool"].size(), 1u);
  EXPECT_EQ(settings["hooks"]["BeforeTool"][0]["matcher"], "Bash");
  EXPECT_EQ(settings["hooks"]["AfterTool"].size(), 2u);
  EXPECT_EQ(settings["hooks"]["AfterTool"][0]["hooks"][0]["name"], "foreign");
  EXPECT_EQ(settings["hooks"]["SessionStart"][0]["hooks"][0]["timeout"], 1500);
  EXPECT_EQ(*render_terminal_mcp_config("gemini", {}, script, script, platform), rendered);

  write_file(platform, settings.dump());
  auto removed =
      nlohmann::json::parse(**render_terminal_mcp_config("gemini", {stdio("s")}, {}, script, platform));
  EXPECT_FALSE(removed["hooks"].contains("SessionStart"));
  EXPECT_EQ(removed["hooks"]["AfterTool"].size(), 1u);
  EXPECT_TRUE(removed["mcpServers"].contains("s"));
  EXPECT_FALSE(*render_terminal_mcp_config("gemini", {}, {}, script, dir / "absent.json"));
}

/// Wrappers recorded in memory.
class RecordingWrappers : public TerminalWrappers {
 public:
  std::optional<std::filesystem::path> resolve_real_binary(std::string_view command) override {
    return std::filesystem::path("/usr/bin") / command;
  }
  std::optional<std::string> render(const TerminalMcpHarness& row, const std::filesystem::path&,
                                    const std::filesystem::path&, const std::optional<std::filesystem::path>&,
                                    const std::optional<std::filesystem::path>&) override {
    return std::string("#!/bin/sh\n# ") + std::string(row.command);
  }
  Result<void, std::string> install(std::string_view command, const std::string&) override {
    installed.insert(std::string(command));
    return {};
  }
  Result<void, std::string> remove(std::string_view command) override {
    installed.erase(std::string(command));
    return {};
  }
  std::set<std::string> installed;
};

TEST(TerminalArtifacts, SyncFollowsHarnessesAndShims) {
  TempDir root("tavrin-sync");
  RecordingWrappers wrappers;
  TerminalArtifactSync sync;
  sync.data_root = root.path();
  sync.agents = {{"claude-code", true}, {"codex", true}, {"gemini", false}};
  sync.servers["claude-code"] = {stdio("s")};
  sync.servers["codex"] = {http("remote-only")};
  sync.servers["opencode"] = {stdio("s")};
  sync.wrappers = &wrappers;
  sync.gemini_platform_settings = root / "no-platform.json";
  sync_terminal_mcp_artifacts(sync);

  const auto dir = root / "mcp-terminal";
  EXPECT_TRUE(std::filesystem::exists(dir / "claude-code.json"));
  EXPECT_EQ(mode_of(dir / "claude-code.json"), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir / "codex.args"));
  EXPECT_FALSE(std::filesystem::exists(dir / "opencode.json"));  // not registered
  EXPECT_EQ(wrappers.installed, (std::set<std::string>{"claude"}));

  sync.shims_enabled = false;
  sync_terminal_mcp_artifacts(sync);
  EXPECT_FALSE(std::filesystem::exists(dir / "claude-code.json"));
  EXPECT_TRUE(wrappers.installed.empty());
}

TEST(TerminalArtifacts, TheTableComesFromTheHarnessProfiles) {
  std::vector<std::string> ids;
  for (const auto& row : terminal_mcp_harnesses()) ids.emplace_back(row.harness_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "gemini", "opencode"}));
  const auto& rows = terminal_mcp_harnesses();
  EXPECT_EQ(rows[0].command, "claude");
  EXPECT_EQ(rows[0].kind, TerminalArtifactKind::ConfigFile);
  EXPECT_TRUE(rows[0].takes_hook_settings);
  EXPECT_EQ(rows[1].artifact_file, "codex.args");
  EXPECT_EQ(rows[1].kind, TerminalArtifactKind::CliOverrides);
  EXPECT_FALSE(rows[1].takes_hook_settings);
  EXPECT_EQ(rows[2].env_var, "GEMINI_CLI_SYSTEM_SETTINGS_PATH");
  EXPECT_EQ(rows[3].env_var, "OPENCODE_CONFIG");
  EXPECT_EQ(rows[3].format, TerminalMcpFormat::OpenCodeConfig);
}

TEST(TerminalArtifacts, HookFilesDecideTheWrappersOfHarnessesWithoutServers) {
  TempDir root("tavrin-hooks");
  const auto settings = root / "agent-hooks" / "claude-settings.json";
  write_file(settings, "{}");
  RecordingWrappers wrappers;
  TerminalArtifactSync sync;
  sync.data_root = root.path();
  sync.agents = {{"claude-code", true}, {"codex", true}};
  sync.wrappers = &wrappers;
  sync.gemini_platform_settings = root / "no-platform.json";

  // The hook settings file is the Claude wrapper's alone.
  sync.hooks.claude_settings = settings;
  sync_terminal_mcp_artifacts(sync);
  EXPECT_EQ(wrappers.installed, (std::set<std::string>{"claude"}));

  // The status hook script needs a wrapper for every harness that has one.
  sync.hooks.hook_script = root / "agent-hooks" / "notify.sh";
  sync_terminal_mcp_artifacts(sync);
  EXPECT_EQ(wrappers.installed, (std::set<std::string>{"claude", "codex"}));

  // A disabled Claude loses its wrapper and its hook settings file.
  sync.agents = {{"claude-code", false}, {"codex", true}};
  sync_terminal_mcp_artifacts(sync);
  EXPECT_EQ(wrappers.installed, (std::set<std::string>{"codex"}));
  EXPECT_FALSE(std::filesystem::exists(settings));
}

}  // namespace
}  // namespace tavrin::engine::mcp_config
