#include "cli/command_tree.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/argument_groups.hpp"
#include "cli/commands/run_guard.hpp"

namespace tavrin::cli {
namespace {

ParsedCommand parse_ok(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().err);
  return parsed ? *parsed : ParsedCommand{};
}

std::string parse_error(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  EXPECT_FALSE(parsed);
  if (parsed) return "";
  EXPECT_EQ(parsed.error().exit_code, 2);
  return parsed.error().err;
}

TEST(CommandTree, SubcommandsAndGlobalOptions) {
  auto parsed = parse_ok({"--root", "/r", "session", "list", "--status", "running", "--json"});
  EXPECT_EQ(parsed.command, Command::SessionList);
  EXPECT_EQ(parsed.global.root, "/r");
  EXPECT_TRUE(parsed.global.json);
  EXPECT_EQ(parsed.session_list.status, "running");
  EXPECT_EQ(parsed.session_list.format, "text");

  EXPECT_EQ(parse_ok({"board", "task", "move", "T1", "--to", "done"}).command, Command::BoardTaskMove);
  EXPECT_EQ(parse_ok({"guide", "orchestration"}).command, Command::GuideOrchestration);
  EXPECT_EQ(parse_ok({"check", "--run", "r"}).command, Command::Check);
  EXPECT_EQ(parse_ok({"inbox", "check", "--run", "r"}).command, Command::InboxCheck);
  EXPECT_EQ(parse_ok({"run"}).command, Command::Run);
  EXPECT_EQ(parse_ok({"run", "show", "R"}).command, Command::RunShow);
  EXPECT_EQ(command_name(Command::SessionStop), "session.stop");
}

TEST(CommandTree, OptionValuesMayBeginWithAHyphen) {
  auto parsed = parse_ok({"session", "send", "abc", "--text", "-v is broken"});
  EXPECT_EQ(parsed.session_send.text, "-v is broken");
  EXPECT_EQ(parsed.session_send.id, "abc");
  parsed = parse_ok({"session", "start", "--agent", "a", "--prompt", "--help me"});
  EXPECT_EQ(parsed.session_start.prompt, "--help me");
}

TEST(CommandTree, RepeatedOptionsTakeOneValueEach) {
  auto parsed =
      parse_ok({"check", "--owner", "o", "--types", "a,b", "--types", "c", "--ack", "x", "--ack", "y"});
  EXPECT_EQ(parsed.inbox_check.types, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(parsed.inbox_check.ack, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(parsed.inbox_check.limit, 50u);
  EXPECT_EQ(parsed.inbox_check.wait_ms, 0u);
  parsed = parse_ok({"run", "create", "--objective", "o", "--task", "A", "--task", "B"});
  EXPECT_EQ(parsed.run_create.tasks, (std::vector<std::string>{"A", "B"}));
}

TEST(CommandTree, TheParserRejectsMissingAndMalformedArguments) {
  EXPECT_FALSE(parse_error({"session", "send", "abc"}).empty());
  EXPECT_FALSE(parse_error({"session", "status", "x", "--timeout", "soon"}).empty());
  EXPECT_FALSE(parse_error({"session"}).empty());
  EXPECT_FALSE(parse_error({"task", "update", "T", "--status", "done"}).empty());
  EXPECT_FALSE(parse_error({"nonsense"}).empty());
  auto help = parse_command_line({"--help"});
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().exit_code, 0);
  EXPECT_NE(help.error().out.find("session"), std::string::npos);
}

TEST(CommandTree, AnUnknownWordIsNamedWhereverItStands) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"nonsense"}, "The following argument was not expected: nonsense"},
      {{"session", "bogus"}, "Unknown subcommand 'bogus' for 'session'"},
      {{"--root", "/r", "session", "bogus", "x"}, "Unknown subcommand 'bogus' for 'session'"},
      {{"task", "dep", "bogus"}, "Unknown subcommand 'bogus' for 'task dep'"},
      {{"session", "list", "extra"}, "The following argument was not expected: extra"},
      // Nothing given where a subcommand must stand: no word to name.
      {{"session"}, "A subcommand is required"},
  };
  for (const auto& c : cases) {
    const std::string err = parse_error(c.args);
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line) << err;
  }
}

TEST(ArgumentGroups, DependencyPair) {
  auto parsed = parse_ok({"task", "dep", "add", "T1", "--on", "T2"});
  EXPECT_EQ(parsed.command, Command::TaskDepAdd);
  EXPECT_EQ(parsed.task_dep.id, "T1");
  EXPECT_EQ(parsed.task_dep.depends_on, "T2");
  EXPECT_EQ(parse_ok({"task", "dep", "rm", "T1", "--on", "T2"}).command, Command::TaskDepRemove);
  EXPECT_NE(parse_error({"task", "dep", "add", "T1"}).find("--on"), std::string::npos);
  EXPECT_FALSE(parse_error({"task", "dep", "add", "--on", "T2"}).empty());
}

TEST(ArgumentGroups, OutputAndInstanceReference) {
  CLI::App app;
  OutputArgs output;
  augment_output_args(app, output);
  std::vector<std::string> args{"--json"};
  app.parse(args);
  EXPECT_TRUE(output.json);
  EXPECT_NE(app.get_option_group("OutputArgs"), nullptr);

  CLI::App other;
  OutputArgs none;
  augment_output_args(other, none);
  std::vector<std::string> empty;
  other.parse(empty);
  EXPECT_FALSE(none.json);

  CLI::App remove;
  InstanceRefArgs ref;
  augment_instance_ref_args(remove, ref);
  std::vector<std::string> ref_args{"", "--provider", "inst-1"};  // reversed: inst-1 --provider ""
  remove.parse(ref_args);
  EXPECT_EQ(ref.instance_id, "inst-1");
  EXPECT_EQ(ref.provider, "");
  EXPECT_FALSE(ref.json);
}

TEST(RunGuard, DaemonOptionsOnlyWithoutASubcommand) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  const Case cases[] = {
      {{"run", "--port", "8080", "--http-port", "9090"}, true},
      {{"run", "list", "--http-port", "9090"}, false},
      {{"run", "-e", "staging", "list"}, false},
      {{"run", "-e", "production", "list"}, true},
      {{"run", "--log-level", "info", "--port", "0", "list"}, true},
      {{"run", "--log-level", "INFO", "list"}, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ok(c.args);
    auto checked = commands::check_run_daemon_options(parsed.run);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.args.size();
    if (!checked) {
      EXPECT_EQ(checked.error().message, "daemon options cannot be used with run orchestration subcommands");
      EXPECT_EQ(checked.error().exit_class, 2);
    }
  }
}

}  // namespace
}  // namespace tavrin::cli
