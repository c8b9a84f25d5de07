#include "cli/commands/agent_detect.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/tests/support/fake_agent_engine.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::FakeAgentEngine;
using testing::ScopedEnv;
using testing::TempDir;

// A PATH holding only an executable script `name` with `body`.
std::string path_with(const TempDir& root, const std::string& name, const std::string& body) {
  auto file = root.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return (root.path() / "bin").string();
}

void add_two_agents(FakeAgentEngine& engine) {
  engine.agents = std::vector<AgentConfig>{{"claude-code", "Claude\tCode", "anthropic", true, std::nullopt},
                                           {"goose", "Goose", "block", false, std::nullopt}};
  engine.harnesses["claude-code"] = {"Claude Code", "claude", std::nullopt, false};
  engine.harnesses["goose"] = {"Goose", "goose", std::nullopt, true};
  engine.detections["claude-code"] = {true, "", "1.0.2", "/usr/bin/claude"};
  engine.detections["goose"] = {false, "goose not found on PATH", std::nullopt, std::nullopt};
  engine.probes = {{"claude-code", std::nullopt, AuthStatus::LoggedOut, std::nullopt, 7, std::nullopt},
                   {"goose", std::nullopt, AuthStatus::LoggedOut, std::nullopt, 7, std::nullopt}};
  engine.installed = std::vector<InstalledHarness>{{"goose", "0.9.1"}, {"claude-code", "9.9.9"}};
}

TEST(AgentDetect, TextReport) {
  TempDir root;
  ScopedEnv path("PATH", path_with(root, "tavrin-mcp", "echo 'tavrin-mcp build 0.1.0 (abc)'"));
  FakeAgentEngine engine;
  add_two_agents(engine);
  CapturedStreams out;
  ASSERT_TRUE(run_agent_detect_with({}, engine, out));
  auto mcp = (root.path() / "bin" / "tavrin-mcp").string();
  EXPECT_EQ(out.out(),
            "\n"
            "Agent Detection Results\n"
            "=======================\n"
            "\n"
            "AI Coding Agents:\n"
            "AGENT        ID           STATUS     VERSION  AUTH        PATH\n"
            "Claude Code  claude-code  available  1.0.2    logged out  /usr/bin/claude\n"
            "Goose        goose        not_found  0.9.1    logged out  -\n"
            "\n"
            "Run: tavrin agent login claude-code\n"
            "\n"
            "Companion Tools:\n"
            "  tavrin-mcp  available  v0.1.0        " +
                mcp +
                "\n"
                "\n");
  EXPECT_EQ(engine.detect_calls, 2);
}

TEST(AgentDetect, JsonReportWithoutAuth) {
  TempDir root;
  ScopedEnv path("PATH", (root.path() / "empty").string());
  FakeAgentEngine engine;
  add_two_agents(engine);
  CapturedStreams out;
  ASSERT_TRUE(run_agent_detect_with({.format = "json", .no_auth = true}, engine, out));
  auto text = out.out();
  EXPECT_EQ(text.back(), '\n');
  auto report = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(
      report["agents"][0].dump(),
      R"({"id":"claude-code","name":"Claude\tCode","provider":"anthropic","enabled":true,"dynamic":false,)"
      R"("status":"available","version":"1.0.2","path":"/usr/bin/claude"})");
  EXPECT_EQ(
      report["agents"][1].dump(),
      R"({"id":"goose","name":"Goose","provider":"block","enabled":false,"dynamic":true,"status":"not_found",)"
      R"("version":"0.9.1","message":"goose not found on PATH"})");
  EXPECT_EQ(report["companions"].dump(), R"([{"name":"tavrin-mcp","status":"not found"}])");
}

TEST(AgentDetect, EmptyListAndBrokenInstalledFile) {
  TempDir root;
  ScopedEnv path("PATH", (root.path() / "empty").string());
  FakeAgentEngine empty;
  CapturedStreams out;
  ASSERT_TRUE(run_agent_detect_with({}, empty, out));
  EXPECT_NE(out.out().find("AI Coding Agents:\nAGENT  ID  STATUS  VERSION  AUTH  PATH\n\nCompanion Tools:\n"
                           "  tavrin-mcp  not found  -             -\n"),
            std::string::npos)
      << out.out();
  CapturedStreams json;
  ASSERT_TRUE(run_agent_detect_with({.format = "json"}, empty, json));
  EXPECT_EQ(nlohmann::json::parse(json.out())["agents"], nlohmann::json::array());

  FakeAgentEngine engine;
  add_two_agents(engine);
  engine.installed = unexpected(std::string("bad yaml"));
  CapturedStreams broken;
  ASSERT_TRUE(run_agent_detect_with({.format = "json"}, engine, broken));
  EXPECT_FALSE(nlohmann::json::parse(broken.out())["agents"][1].contains("version"));
}

TEST(AgentDetect, FailuresAreTheCommandsError) {
  FakeAgentEngine engine;
  CapturedStreams out;
  EXPECT_EQ(run_agent_detect_with({.format = "JSON"}, engine, out).error(),
            "Unknown format 'JSON'. Use 'text' or 'json'.");
  engine.agents = unexpected(std::string("agents.yaml: bad indentation"));
  EXPECT_EQ(run_agent_detect_with({}, engine, out).error(), "agents.yaml: bad indentation");
  TempDir root;
  root.write("config.toml", "this is = = not toml");
  auto context = CommandContext::begin(root.str());
  EXPECT_TRUE(run_agent_detect({}, context).error().starts_with("initialize storage: "));
}

TEST(AgentDetect, CompanionVersionFromItsOutput) {
  EXPECT_EQ(companion_version("tavrin-mcp 0.1.0"), "0.1.0");
  EXPECT_EQ(companion_version("v12.3.45-beta and 1.2.3"), "12.3.45");
  EXPECT_EQ(companion_version("1.2 then 3.4.5.6"), "3.4.5");
  EXPECT_EQ(companion_version("no version"), std::nullopt);
  EXPECT_EQ(companion_version("01.2.3"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::cli::commands
