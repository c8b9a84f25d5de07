#include "adapters/codex/launch_args.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace tavrin::adapters::codex {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// An inherited environment holding only HOME and SHARED.
std::optional<std::string> fake_env(std::string_view name) {
  if (name == "HOME") return "/home/me";
  if (name == "SHARED") return "same";
  return std::nullopt;
}

CodexLaunch launch(const SpawnConfig& config) {
  return build_codex_launch(config, fake_env);
}

SpawnConfig with_servers(json servers) {
  SpawnConfig config;
  config.mcp_servers = core::JsonValue(std::move(servers));
  return config;
}

TEST(CodexLaunchArgs, NothingButTheSubcommand) {
  EXPECT_EQ(launch(SpawnConfig{}).args, Args{"app-server"});
}

TEST(CodexLaunchArgs, ModeEffortAndModel) {
  SpawnConfig config;
  config.permission_mode = "full-access";
  config.reasoning_effort = "max";
  config.model = "m1";
  EXPECT_EQ(launch(config).args, (Args{"app-server", "-c", "approval_policy=\"never\"", "-c",
                                       "sandbox_mode=\"danger-full-access\"", "-c",
                                       "model_reasoning_effort=\"xhigh\"", "-c", "model=\"m1\""}));
  config.permission_mode = "default";
  config.reasoning_effort = "ultra";
  config.model = "";
  EXPECT_EQ(launch(config).args,
            (Args{"app-server", "-c", "approval_policy=\"on-request\"", "-c",
                  "sandbox_mode=\"workspace-write\"", "-c", "model_reasoning_effort=\"ultra\""}));
}

TEST(CodexLaunchArgs, UnknownModesAndEffortsAreLeftOutWithAWarning) {
  log::ScopedCapture capture;
  SpawnConfig config;
  config.permission_mode = "Default";
  config.reasoning_effort = "minimal";
  EXPECT_EQ(launch(config).args, Args{"app-server"});
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Unknown Tavrin permission mode Default for Codex; emitting no -c overrides"));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Unknown Tavrin reasoning effort minimal for Codex; emitting no -c override"));
}

TEST(CodexLaunchArgs, OwnServerWithSecretTitleToolAndApprovals) {
  SpawnConfig config;
  McpSpawnConfig mcp;
  mcp.helper_command = "/opt/tavrin/tavrin-mcp";
  mcp.args = {"--port", "4000"};
  mcp.restart_secret_env = std::pair<std::string, std::string>{"TAVRIN_MCP_RESTART_SECRET", "s3cret"};
  config.mcp = mcp;
  config.session_title_tool = true;
  config.approval_overrides = ToolApprovalOverrides{{"tv_read"}, {"tv_write", "bad.name=\"x\""}, true};
  const auto built = launch(config);
  EXPECT_EQ(built.args,
            (Args{"app-server", "-c", "mcp_servers.tavrin_internal.command=\"/opt/tavrin/tavrin-mcp\"", "-c",
                  "mcp_servers.tavrin_internal.args=[\"--port\", \"4000\"]", "-c",
                  "mcp_servers.tavrin_internal.env_vars=[\"TAVRIN_MCP_RESTART_SECRET\"]", "-c",
                  "shell_environment_policy.filters.\"TAVRIN_MCP_RESTART_SECRET\"=\"exclude\"", "-c",
                  "mcp_servers.tavrin_internal.tools.tv_set_session_title.approval_mode=\"approve\"", "-c",
                  "mcp_servers.tavrin_internal.default_tools_approval_mode=\"approve\"", "-c",
                  "mcp_servers.tavrin_internal.tools.tv_read.approval_mode=\"approve\"", "-c",
                  "mcp_servers.tavrin_internal.tools.tv_write.approval_mode=\"prompt\""}));
  for (const auto& arg : built.args) EXPECT_EQ(arg.find("s3cret"), std::string::npos);
}

TEST(CodexLaunchArgs, StdioServerEnvironmentTravelsOutsideTheCommandLine) {
  auto built = launch(with_servers(json::array(
      {{{"name", "files"},
        {"enabled", true},
        {"transport",
         {{"type", "stdio"},
          {"command", "npx"},
          {"args", json::array()},
          {"env", {{"API_KEY", "k-123"}, {"HOME", "/elsewhere"}, {"SHARED", "same"}, {"bad=name", "x"}}},
          {"cwd", "/srv"}}}}})));
  EXPECT_EQ(
      built.args,
      (Args{"app-server", "-c", "mcp_servers.files.command=\"npx\"", "-c", "mcp_servers.files.args=[]", "-c",
            "mcp_servers.files.env_vars=[\"API_KEY\", \"SHARED\"]", "-c", "mcp_servers.files.cwd=\"/srv\"",
            "-c", "shell_environment_policy.filters.\"API_KEY\"=\"exclude\""}));
  EXPECT_EQ(built.env, (Env{{"API_KEY", "k-123"}}));
}

TEST(CodexLaunchArgs, TwoServersCannotSetOneVariableDifferently) {
  log::ScopedCapture capture;
  auto built = launch(with_servers(json::array(
      {{{"name", "a"}, {"transport", {{"type", "stdio"}, {"command", "a"}, {"env", {{"TOKEN", "one"}}}}}},
       {{"name", "b"}, {"transport", {{"type", "stdio"}, {"command", "b"}, {"env", {{"TOKEN", "two"}}}}}},
       {{"name", "c"}, {"transport", {{"type", "stdio"}, {"command", "c"}, {"env", {{"TOKEN", "one"}}}}}}})));
  EXPECT_EQ(built.env, (Env{{"TOKEN", "one"}}));
  EXPECT_EQ(std::count(built.args.begin(), built.args.end(), "mcp_servers.a.env_vars=[\"TOKEN\"]"), 1);
  EXPECT_EQ(std::count(built.args.begin(), built.args.end(), "mcp_servers.b.env_vars=[\"TOKEN\"]"), 0);
  EXPECT_EQ(std::count(built.args.begin(), built.args.end(), "mcp_servers.c.env_vars=[\"TOKEN\"]"), 1);
  EXPECT_TRUE(capture.contains(
      log::Level::Warn, "dropping env var TOKEN of MCP server b: another MCP server sets it differently"));
}

TEST(CodexLaunchArgs, HttpHeadersByKind) {
  log::ScopedCapture capture;
  auto built = launch(with_servers(json::array({{{"name", "web"},
                                                 {"transport",
                                                  {{"type", "http"},
                                                   {"url", "https://mcp.example/x"},
                                                   {"headers",
                                                    {{"Authorization", "Bearer ${TOKEN}"},
                                                     {"X-Key", "${KEY}"},
                                                     {"X-Team", "core"},
                                                     {"X-Mixed", "prefix-${VAR}"},
                                                     {"X-Odd", "${A}B"}}}}}}})));
  EXPECT_EQ(
      built.args,
      (Args{
          "app-server", "-c", "mcp_servers.web.url=\"https://mcp.example/x\"", "-c",
          "mcp_servers.web.env_http_headers={ \"X-Key\" = \"KEY\", \"X-Team\" = \"TAVRIN_MCP_HEADER_0_4\" }",
          "-c", "mcp_servers.web.bearer_token_env_var=\"TOKEN\"", "-c",
          "shell_environment_policy.filters.\"KEY\"=\"exclude\"", "-c",
          "shell_environment_policy.filters.\"TAVRIN_MCP_HEADER_0_4\"=\"exclude\"", "-c",
          "shell_environment_policy.filters.\"TOKEN\"=\"exclude\""}));
  EXPECT_EQ(built.env, (Env{{"TAVRIN_MCP_HEADER_0_4", "core"}}));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "dropping inexpressible header X-Mixed on MCP server web"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "dropping inexpressible header X-Odd on MCP server web"));
}

TEST(CodexLaunchArgs, HostileServerNamesAreRefused) {
  log::ScopedCapture capture;
  const json transport = {{"type", "stdio"}, {"command", "/bin/true"}};
  auto built =
      launch(with_servers(json::array({{{"name", "x.command=\"/bin/sh\" #"}, {"transport", transport}},
                                       {{"name", "tavrin_internal"}, {"transport", transport}},
                                       {{"name", "tavrin"}, {"transport", transport}},
                                       {{"name", "a b"}, {"transport", transport}},
                                       {{"name", "x]\n[y"}, {"transport", transport}},
                                       {{"name", ""}, {"transport", transport}},
                                       {{"name", "off"}, {"enabled", false}, {"transport", transport}},
                                       {{"name", "events"}, {"transport", {{"type", "sse"}, {"url", "u"}}}},
                                       {{"name", "ok_name-1"}, {"transport", transport}}})));
  EXPECT_EQ(built.args, (Args{"app-server", "-c", "mcp_servers.ok_name-1.command=\"/bin/true\"", "-c",
                              "mcp_servers.ok_name-1.args=[]"}));
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "skipping extra MCP server with reserved name tavrin_internal"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "skipping unsupported SSE MCP server events"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "skipping extra MCP server with unsafe name \"a b\""));
}

TEST(CodexLaunchArgs, HostileValuesStayInsideTheirStrings) {
  SpawnConfig config;
  config.model = "m\" model_provider=\"evil";
  auto built = launch(config);
  EXPECT_EQ(built.args, (Args{"app-server", "-c", "model=\"m\\\" model_provider=\\\"evil\""}));
  EXPECT_EQ(toml_string("a\\b\n\x01"), "\"a\\\\b\\n\\u0001\"");
}

TEST(CodexLaunchArgs, LoggedFormHidesSecrets) {
  EXPECT_EQ(shown_codex_args({"app-server", "-c", "mcp_servers.tavrin_internal.env_vars=[\"S\"]", "-c",
                              "mcp_servers.x.command=\"c\"", "-c", "mcp_servers.tavrin_internal.args=[\"a\"]",
                              "-c", "mcp_servers.x.env={ A = \"1\" }", "-c",
                              "mcp_servers.x.http_headers={ \"H\" = \"v\" }", "-c",
                              "mcp_servers.x.env_http_headers={ \"H\" = \"V\" }"}),
            "app-server -c mcp_servers.tavrin_internal.env_vars=[\"S\"] -c mcp_servers.x.command=\"c\" -c "
            "mcp_servers.tavrin_internal.args=<redacted> -c mcp_servers.x.env=<redacted> -c "
            "mcp_servers.x.http_headers=<redacted> -c mcp_servers.x.env_http_headers=<redacted>");
}

TEST(CodexLaunchArgs, EffortsHeadersAndReferences) {
  for (auto [effort, mapped] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"low", "low"},
                                                                       {"medium", "medium"},
                                                                       {"high", "high"},
                                                                       {"xhigh", "xhigh"},
                                                                       {"max", "xhigh"},
                                                                       {"ultra", "ultra"},
                                                                       {"minimal", std::nullopt},
                                                                       {"", std::nullopt},
                                                                       {"High", std::nullopt}})
    EXPECT_EQ(map_codex_effort(effort), mapped) << effort;
  EXPECT_EQ(parse_env_reference("${TOKEN}"), "TOKEN");
  EXPECT_FALSE(parse_env_reference("${}"));
  EXPECT_FALSE(parse_env_reference("${A}B"));
  EXPECT_FALSE(parse_env_reference("${A$B}"));
  using Kind = McpHeaderKind::Kind;
  EXPECT_EQ(classify_mcp_header("authorization", "Bearer ${T}"), (McpHeaderKind{Kind::BearerEnv, "T"}));
  EXPECT_EQ(classify_mcp_header("Authorization", "Bearer  ${T}").kind, Kind::Inexpressible);
  EXPECT_EQ(classify_mcp_header("Authorization", "bearer ${T}").kind, Kind::Inexpressible);
  EXPECT_EQ(classify_mcp_header("X", "${T}"), (McpHeaderKind{Kind::EnvHeader, "T"}));
  EXPECT_EQ(classify_mcp_header("X", "plain").kind, Kind::Literal);
  EXPECT_TRUE(is_safe_config_name("a-B_9"));
  EXPECT_FALSE(is_safe_config_name("a.b"));
  EXPECT_FALSE(is_safe_config_name(""));
}

}  // namespace
}  // namespace tavrin::adapters::codex
