#include "cli/commands/agent_output.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::cli::commands {
namespace {

TEST(AgentOutput, FormatIsExact) {
  EXPECT_EQ(parse_agent_output_format("json").value(), OutputFormat::Json);
  EXPECT_EQ(parse_agent_output_format("text").value(), OutputFormat::Text);
  EXPECT_EQ(parse_agent_output_format("JSON").error(), "Unknown format 'JSON'. Use 'text' or 'json'.");
  EXPECT_EQ(parse_agent_output_format(" json").error(), "Unknown format ' json'. Use 'text' or 'json'.");
}

TEST(AgentOutput, TerminalSafeText) {
  EXPECT_EQ(sanitize_for_terminal("a\nb\tc"), "a b c");
  EXPECT_EQ(sanitize_for_terminal("\x1b[31mred"), " [31mred");
  EXPECT_EQ(sanitize_for_terminal("x\u202Ey\u2066z\u0085w\x7F"), "x y z w ");
  EXPECT_EQ(sanitize_for_terminal("Café 日本"), "Café 日本");
}

TEST(AgentOutput, DisplayWidthAndPadding) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {{"abc", 3},  {"日本語", 6}, {"e\u0301", 1}, {"a\u200Bb", 2},
                        {"ＡＢ", 4}, {"🙂", 2},   {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
  EXPECT_EQ(pad_to_width("日本", 6), "日本  ");
  EXPECT_EQ(pad_to_width("abcdef", 3), "abcdef");
}

TEST(AgentOutput, ShellQuoting) {
  EXPECT_EQ(shell_quote("/usr/local/bin/codex-cli"), "/usr/local/bin/codex-cli");
  EXPECT_EQ(shell_quote("--device-auth"), "--device-auth");
  EXPECT_EQ(shell_quote("KEY=a,b@c%d+e:f"), "KEY=a,b@c%d+e:f");
  EXPECT_EQ(shell_quote("/opt/My Apps/claude"), "'/opt/My Apps/claude'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("$HOME"), "'$HOME'");
}

TEST(AgentOutput, ProbeRecordJson) {
  AuthProbeResult minimal{
      .agent_id = "codex", .auth_status = AuthStatus::LoggedOut, .checked_at = 1700000000000};
  EXPECT_EQ(minimal.write_json().dump(),
            R"({"agent_id":"codex","auth_status":"logged_out","checked_at":1700000000000})");
  AuthProbeResult full{"claude-code", "acct-1", AuthStatus::NotApplicable, AuthMethod::ApiKey, 5, "why"};
  EXPECT_EQ(
      full.write_json().dump(),
      R"({"agent_id":"claude-code","account_id":"acct-1","auth_status":"not_applicable","method":"api_key",)"
      R"("checked_at":5,"detail":"why"})");
  EXPECT_EQ(auth_status_word(AuthStatus::LoggedOut), "logged out");
  EXPECT_EQ(auth_status_word(AuthStatus::NotApplicable), "n/a");
  EXPECT_EQ(auth_status_verdict(AuthStatus::NotApplicable), "Could not confirm (unknown)");
}

}  // namespace
}  // namespace tavrin::cli::commands
