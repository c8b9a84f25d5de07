#include "cli/commands/agent_login.hpp"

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

struct LoginFixture {
  TempDir root;
  FakeAgentEngine engine;
  CapturedStreams out;
  ScopedEnv path{"PATH", std::nullopt};
  ScopedEnv home{"HOME", std::nullopt};

  LoginFixture() : path("PATH", (root.path() / "bin").string()), home("HOME", root.str()) {
    engine.agents = std::vector<AgentConfig>{{"codex", "Codex", "openai", true, std::nullopt},
                                             {"gemini", "Gemini", "google", true, std::nullopt}};
    engine.harnesses["codex"] = {"Codex", "codex", std::nullopt, false};
    engine.harnesses["gemini"] = {"Gemini", "gemini", std::nullopt, false};
    engine.spec.command = LoginSpec::Command{{"login", "--device-auth"}, {{"CODEX_LOG", "a b"}}};
    engine.accounts = {{"work", "codex", "Work account"}, {"cc", "claude-code", "Other"}};
    program("codex", "exit 0");
  }

  // An agent program on PATH; it records its arguments and environment.
  void program(const std::string& name, const std::string& body) {
    auto file =
        root.write("bin/" + name, "#!/bin/sh\necho \"$@\" > \"" + root.str() + "/args\"\n/usr/bin/env > \"" +
                                      root.str() + "/env\"\n" + body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
};

TEST(AgentLogin, RunsTheLoginCommandAndReports) {
  LoginFixture f;
  auto exit = run_agent_login_with({.agent = "codex"}, f.engine, f.out);
  ASSERT_TRUE(exit) << exit.error();
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(f.out.out(), "Logged in\n");
  EXPECT_EQ(f.root.read("args"), "login --device-auth\n");
  EXPECT_NE(f.root.read("env").find("CODEX_LOG=a b\n"), std::string::npos);
  auto err = f.out.err();
  EXPECT_NE(err.find("Logging in Codex\n"), std::string::npos);
  EXPECT_NE(err.find("Running: CODEX_LOG='a b' " + (f.root.path() / "bin" / "codex").string() +
                     " login --device-auth\n\n"),
            std::string::npos)
      << err;
}

TEST(AgentLogin, ManagedAccountsAndTheHiddenVariable) {
  LoginFixture f;
  auto exit =
      run_agent_login_with({.agent = "codex", .account = " work ", .format = "json"}, f.engine, f.out);
  ASSERT_TRUE(exit) << exit.error();
  EXPECT_NE(f.root.read("env").find("CODEX_HOME=/accounts/codex/work\n"), std::string::npos);
  EXPECT_EQ(f.out.err().find("CODEX_HOME"), std::string::npos) << "the account variable is not shown";
  EXPECT_NE(f.out.err().find("Logging in Codex (managed account work)"), std::string::npos);
  EXPECT_EQ(f.engine.reauthed, std::vector<std::string>{"work"});
  auto outcome = nlohmann::ordered_json::parse(f.out.out());
  EXPECT_EQ(
      outcome.dump(),
      R"({"agent_id":"codex","account_id":"work","exit_code":0,"authenticated":true,)"
      R"("auth":{"agent_id":"codex","account_id":"work","auth_status":"authenticated","checked_at":1}})");

  for (std::string own : {"", "  system "}) {
    LoginFixture g;
    ASSERT_TRUE(run_agent_login_with({.agent = "codex", .account = own}, g.engine, g.out));
    EXPECT_EQ(g.root.read("env").find("CODEX_HOME="), std::string::npos);
  }
}

TEST(AgentLogin, RefusalsBeforeAnythingRuns) {
  struct Case {
    LoginArgs args;
    std::string message;
  };
  const Case cases[] = {
      {{.agent = "nope"},
       "Unknown agent 'nope'. Known agents: codex, gemini. Run `tavrin agent detect` to list them."},
      {{.agent = "gemini", .account = "x"},
       "Gemini does not support managed accounts. Run the command without --account."},
      {{.agent = "codex", .account = "new"},
       "Adding a managed account is done from the Tavrin desktop app or web portal. Run without --account to "
       "log in "
       "this machine's own Codex."},
      {{.agent = "codex", .account = "a/b"}, "That account id is not valid."},
      {{.agent = "codex", .account = "cc"},
       "Account cc is not registered for Codex on this host. Accounts for Codex:\n  work  Work account"},
      {{.agent = "codex", .format = "yaml"}, "Unknown format 'yaml'. Use 'text' or 'json'."},
  };
  for (const auto& c : cases) {
    LoginFixture f;
    auto exit = run_agent_login_with(c.args, f.engine, f.out);
    ASSERT_FALSE(exit) << c.message;
    EXPECT_EQ(exit.error(), c.message);
    EXPECT_TRUE(f.root.read("args").empty()) << "nothing ran";
  }
  LoginFixture none;
  none.engine.spec.command.reset();
  none.engine.spec.api_key = {LoginSpec::ApiKeyAlternative::Kind::Pipe, {"login", "--with-api-key"}, ""};
  EXPECT_EQ(run_agent_login_with({.agent = "codex"}, none.engine, none.out).error(),
            "Codex has no login command Tavrin can run. Use an API key instead: pipe it to `codex login "
            "--with-api-key`.");
  LoginFixture missing;
  std::filesystem::remove(missing.root.path() / "bin" / "codex");
  EXPECT_EQ(run_agent_login_with({.agent = "codex"}, missing.engine, missing.out).error(),
            "Codex CLI not found on this host. Install it and make sure `codex` is on PATH, then retry.");
}

TEST(AgentLogin, TheProbeDecidesTheExitStatus) {
  LoginFixture f;
  f.program("codex", "exit 1");
  auto exit = run_agent_login_with({.agent = "codex"}, f.engine, f.out);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(f.out.out(), "Codex login exited with status 1.\nLogged in\n");

  LoginFixture g;
  g.engine.probe_after_login.emplace("codex", unexpected(std::string("probe\nfailed")));
  exit = run_agent_login_with({.agent = "codex"}, g.engine, g.out);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, 1);
  EXPECT_EQ(g.out.out(), "Could not confirm (unknown)  probe failed\n");

  LoginFixture h;
  h.program("codex", "kill -INT $$");
  exit = run_agent_login_with({.agent = "codex", .format = "json"}, h.engine, h.out);
  ASSERT_TRUE(exit);
  EXPECT_EQ(nlohmann::json::parse(h.out.out())["exit_code"], nullptr);
}

TEST(AgentLogin, ProgramResolutionSkipsDirectories) {
  LoginFixture f;
  std::filesystem::create_directories(f.root.path() / "not-a-program");
  (*f.engine.agents)[0].cli_path = (f.root.path() / "not-a-program").string();
  ASSERT_TRUE(run_agent_login_with({.agent = "codex"}, f.engine, f.out));
  EXPECT_EQ(f.root.read("args"), "login --device-auth\n");
}

}  // namespace
}  // namespace tavrin::cli::commands
