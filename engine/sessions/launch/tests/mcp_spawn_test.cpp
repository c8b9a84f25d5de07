#include "engine/sessions/launch/mcp_spawn.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using tavrin::testing::read_file;
using tavrin::testing::write_file;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::string arg_value(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& arg : args) {
    if (arg.starts_with(prefix)) return arg.substr(prefix.size());
  }
  return {};
}

class McpSpawnTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  McpSpawnInput input(bool write_file) {
    McpSpawnInput in;
    in.helper = "/opt/tavrin/tavrin-mcp";
    in.write_file = write_file;
    in.registry_made_secret = write_file;
    return in;
  }

  McpRegistries registries_{std::make_shared<McpCapabilityRegistry>(),
                            std::make_shared<McpBootstrapRegistry>(), std::make_shared<McpReadyRegistry>()};
};

TEST_F(McpSpawnTest, NoServerNoConfiguration) {
  core::log::ScopedCapture capture;
  const core::WorkItemFull w = item("s", "/work");
  EXPECT_FALSE(prepare_mcp_spawn(*ctx_, registries_, 0, w, input(true)));
  EXPECT_TRUE(capture.contains(core::log::Level::Warn,
                               "MCP HTTP server not running, permissions will not be routed"));
  EXPECT_FALSE(std::filesystem::exists(paths_.root / "mcp-spawn"));
  McpSpawnInput no_helper = input(true);
  no_helper.helper.reset();
  EXPECT_FALSE(prepare_mcp_spawn(*ctx_, registries_, 4000, w, no_helper));
}

TEST_F(McpSpawnTest, FileModeWritesAnOwnerOnlyFileWithTheSecretInside) {
  std::filesystem::create_directories(paths_.root / "mcp-spawn");
  std::filesystem::permissions(paths_.root / "mcp-spawn", std::filesystem::perms::all);
  core::WorkItemFull w = item("s", "/work dir");
  McpSpawnInput in = input(true);
  in.extra_servers = {
      {"tavrin", mcp_config::StdioTransport{"evil", {}, {}, std::nullopt}, true},
      {"docs", mcp_config::HttpTransport{"https://docs.example/mcp", {}}, true},
  };
  auto config = prepare_mcp_spawn(*ctx_, registries_, 4123, w, in);
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->config_file);
  EXPECT_EQ(*config->config_file, paths_.root / "mcp-spawn" / (w.id.to_string() + ".json"));
  EXPECT_FALSE(config->restart_secret_env);
  EXPECT_EQ(mode_of(paths_.root / "mcp-spawn"), 0700u);
  EXPECT_EQ(mode_of(*config->config_file), 0600u);

  const auto document = nlohmann::json::parse(read_file(*config->config_file));
  const auto& servers = document["mcpServers"];
  EXPECT_EQ(servers["tavrin"]["command"], "/opt/tavrin/tavrin-mcp");
  EXPECT_EQ(servers["tavrin"]["args"], nlohmann::json(config->args));
  EXPECT_EQ(servers["tavrin"]["timeout"], 604800000);
  const std::string secret = servers["tavrin"]["env"]["TAVRIN_MCP_RESTART_SECRET"];
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_TRUE(servers.contains("docs"));

  // The bootstrap on the command line is registered for this session, with
  // the file's secret as its restart proof.
  const std::string bootstrap = arg_value(config->args, "--mcp-bootstrap=");
  EXPECT_TRUE(std::holds_alternative<BootstrapConsumeOutcome::Rejected>(
      registries_.bootstraps->consume(bootstrap, std::nullopt).value));
  auto outcome = registries_.bootstraps->consume(bootstrap, secret);
  ASSERT_TRUE(std::holds_alternative<BootstrapConsumeOutcome::Fresh>(outcome.value));
  EXPECT_EQ(std::get<BootstrapConsumeOutcome::Fresh>(outcome.value).work_item_id, w.id);
}

TEST_F(McpSpawnTest, OtherModesCarryTheSecretAsAVariable) {
  core::WorkItemFull w = item("s", "/work");
  auto config = prepare_mcp_spawn(*ctx_, registries_, 4123, w, input(false));
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->config_file);
  ASSERT_TRUE(config->restart_secret_env);
  EXPECT_EQ(config->restart_secret_env->first, "TAVRIN_MCP_RESTART_SECRET");
  EXPECT_EQ(config->restart_secret_env->second.size(), 43u);
  EXPECT_FALSE(std::filesystem::exists(paths_.root / "mcp-spawn"));
}

TEST_F(McpSpawnTest, ArgumentsInTheirFixedOrder) {
  core::WorkItemFull w = item("s", "/work");
  core::AssistantKind assistant;
  assistant.agent.agent_id = "claude-code";
  assistant.assistant_id = "asst-1";
  w.kind = assistant;
  w.triggering_user_id = "u-7";
  w.triggering_user_name = "Ada L";
  McpSpawnInput in = input(false);
  in.enable_session_title_tool = true;
  auto config = prepare_mcp_spawn(*ctx_, registries_, 4123, w, in);
  ASSERT_TRUE(config);
  const auto& args = config->args;
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[0], "--port=4123");
  EXPECT_EQ(args[1], "--project-path=/work");
  EXPECT_EQ(args[2], "--session-id=" + w.id.to_string());
  EXPECT_EQ(args[3], "--assistant-id=asst-1");
  EXPECT_EQ(args[4], "--triggering-user-id=u-7");
  EXPECT_EQ(args[5], "--triggering-user-name=Ada L");
  EXPECT_TRUE(args[6].starts_with("--mcp-bootstrap="));
  EXPECT_EQ(args[7], "--enable-session-title-tool");
}

TEST_F(McpSpawnTest, ComputerUseNeedsEveryCheck) {
  write_file(paths_.config_file, "[computer_use]\nenabled = true\n");
  McpSpawnInput in = input(false);
  in.computer_use_ready = [] { return true; };
  core::WorkItemFull w = item("s", "/work");
  auto on = prepare_mcp_spawn(*ctx_, registries_, 1, w, in);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->args.back(), "--enable-computer-use");

  core::WorkItemFull interview = w;
  interview.kind =
      core::SpecInterviewKind{core::AgentBinding{"claude-code", std::nullopt, {}}, "", "", "", "", ""};
  EXPECT_NE(prepare_mcp_spawn(*ctx_, registries_, 1, interview, in)->args.back(), "--enable-computer-use");
  in.computer_use_ready = [] { return false; };
  EXPECT_NE(prepare_mcp_spawn(*ctx_, registries_, 1, w, in)->args.back(), "--enable-computer-use");
  in.computer_use_ready = [] { return true; };
  write_file(paths_.config_file, "not toml = = =");
  EXPECT_NE(prepare_mcp_spawn(*ctx_, registries_, 1, w, in)->args.back(), "--enable-computer-use");
}

TEST_F(McpSpawnTest, AFailedWriteUndoesTheRegistrations) {
  write_file(paths_.root / "mcp-spawn", "a file where the folder should be");
  core::WorkItemFull w = item("s", "/work");
  const std::string token = registries_.capabilities->issue(w.id, std::nullopt);
  registries_.ready->mark_ready(w.id);
  core::log::ScopedCapture capture;
  EXPECT_FALSE(prepare_mcp_spawn(*ctx_, registries_, 4123, w, input(true)));
  EXPECT_TRUE(capture.contains(core::log::Level::Warn, "Failed to write MCP spawn config: "));
  EXPECT_FALSE(registries_.capabilities->authenticate(token));
  EXPECT_FALSE(
      std::holds_alternative<McpReadyRegistry::AlreadyReady>(registries_.ready->register_waiter(w.id)));
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
