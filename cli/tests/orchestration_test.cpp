#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/orchestration_commands.hpp"
#include "cli/commands/orchestration_requests.hpp"
#include "cli/tests/support/engine_fixture.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::EngineFixture;
using testing::FakeEngine;

const std::string kRun = "22222222-2222-4222-8222-222222222222";
const std::string kTask = "33333333-3333-4333-8333-333333333333";
const std::string kDep = "44444444-4444-4444-8444-444444444444";
const std::string kOwner = "11111111-1111-4111-8111-111111111111";

TEST(GateOptions, LabelsAndValues) {
  auto options = parse_gate_options({"Yes=yes", "Yes", "A=b=c", " x "}).value();
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0].label, "Yes");
  EXPECT_EQ(options[0].value, "yes");
  EXPECT_FALSE(options[1].value);
  EXPECT_EQ(options[2].label, "A");
  EXPECT_EQ(options[2].value, "b=c");
  EXPECT_EQ(options[3].label, " x ");
  EXPECT_EQ(to_json(OrchGateCreateRequest{.options = {options[1]}})["options"],
            (nlohmann::json{{{"label", "Yes"}}}));
  EXPECT_EQ(parse_gate_options({"Yes="}).error().message, "gate option 'Yes' has an empty value");
  EXPECT_EQ(parse_gate_options({"=yes"}).error().message, "gate option label must not be empty");
}

TEST(Parsers, ListsAndOptionalTexts) {
  EXPECT_EQ(parse_initial_tasks({" "}).error().message, "initial task title must not be empty");
  EXPECT_TRUE(parse_dependency_ids({}).value().empty());
  EXPECT_EQ(parse_dependency_ids({"00000000-0000-0000-0000-000000000000"}).error().message,
            "dependency task ID must not be nil");
  EXPECT_EQ(parse_label_ids({"a", ""}).error().message, "label ID must not be empty");
  EXPECT_EQ(optional_group_id(" ").error().message, "group ID must not be empty");
  EXPECT_FALSE(optional_task_spec(std::nullopt).value());
  EXPECT_TRUE(parse_reset_task_ids({"x"}).error().message.starts_with("invalid task ID: "));
  nlohmann::json array = nlohmann::json::array();
  EXPECT_EQ(add_member(array, "k", 1).error().message, "request is not an object");
}

// Runs one command line against a fake engine answering every route with
// `{"data": {"ok": true}}`; returns the body sent to `route`.
struct CommandRun {
  EngineFixture f;
  Result<CommandOutput, CliError> out = unexpected(CliError{});

  CommandRun(const std::vector<std::string>& args, const std::string& route) {
    f.engine.on(route, FakeEngine::data({{"ok", true}}));
    auto parsed = parse_command_line(args);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().err);
    out = run_orchestration_command(*parsed, f.context);
  }
  nlohmann::json body(const std::string& route) { return f.engine.requests_to(route).at(0).json(); }
};

TEST(Orchestration, BodiesOfEachCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string route;
    nlohmann::json body;
  };
  const Case cases[] = {
      {{"run", "create", "--objective", "Ship", "--task", "Implement", "--task", "Verify", "--owner", kOwner},
       "/orchestration/runs/create",
       {{"objective", "Ship"},
        {"on_behalf_of_work_item_id", kOwner},
        {"tasks", {{{"title", "Implement"}}, {{"title", "Verify"}}}}}},
      {{"run", "create", "--objective", "Ship", "--auto-close"},
       "/orchestration/runs/create",
       {{"auto_close", true}, {"objective", "Ship"}}},
      {{"run", "list", "--owner", kOwner},
       "/orchestration/runs/list",
       {{"coordinator_work_item_id", kOwner}}},
      {{"run", "list"}, "/orchestration/runs/list", nlohmann::json::object()},
      {{"run", "show", kRun}, "/orchestration/runs/show", {{"run_id", kRun}}},
      {{"run", "close", kRun, "--reason", "done"},
       "/orchestration/runs/close",
       {{"reason", "done"}, {"run_id", kRun}}},
      {{"run", "reset", kRun, "--task", kTask},
       "/orchestration/runs/reset",
       {{"run_id", kRun}, {"task_ids", {kTask}}}},
      {{"task", "create", "--run", kRun, "--title", "Verify", "--depends-on", kDep},
       "/orchestration/tasks/create",
       {{"depends_on", {kDep}}, {"run_id", kRun}, {"title", "Verify"}}},
      {{"task", "create", "--run", kRun, "--title", "T", "--key", "k", "--spec", "s"},
       "/orchestration/tasks/create",
       {{"key", "k"}, {"run_id", kRun}, {"spec", "s"}, {"title", "T"}}},
      {{"task", "update", kTask, "--status", "cancelled", "--result", R"({"a":[1]})"},
       "/orchestration/tasks/update",
       {{"result", {{"a", {1}}}}, {"status", "cancelled"}, {"task_id", kTask}}},
      {{"task", "list", "--run", kRun, "--state", "ready"},
       "/orchestration/tasks/list",
       {{"run_id", kRun}, {"state", "ready"}}},
      {{"task", "show", kTask}, "/orchestration/tasks/show", {{"task_id", kTask}}},
      {{"task", "dep", "add", kTask, "--on", kDep},
       "/orchestration/tasks/dep-add",
       {{"depends_on_task_id", kDep}, {"task_id", kTask}}},
      {{"task", "dep", "rm", kTask, "--on", kDep},
       "/orchestration/tasks/dep-remove",
       {{"depends_on_task_id", kDep}, {"task_id", kTask}}},
      {{"gate", "create", "--task", kTask, "--question", "Deploy now?", "--option", "Yes=yes", "--option",
        "No=no", "--freeform", "--header", "H", "--defer-until-dependencies-settle"},
       "/orchestration/gates/create",
       {{"allow_freeform", true},
        {"defer_until_dependencies_settle", true},
        {"header", "H"},
        {"options", {{{"label", "Yes"}, {"value", "yes"}}, {{"label", "No"}, {"value", "no"}}}},
        {"question", "Deploy now?"},
        {"task_id", kTask}}},
      {{"gate", "create", "--task", kTask, "--question", "Q"},
       "/orchestration/gates/create",
       {{"question", "Q"}, {"task_id", kTask}}},
      {{"gate", "resolve", kRun, "--answer", "yes"},
       "/orchestration/gates/resolve",
       {{"gate_id", kRun}, {"resolution", "yes"}}},
      {{"gate", "list", "--run", kRun, "--status", "open"},
       "/orchestration/gates/list",
       {{"run_id", kRun}, {"status", "open"}}},
      {{"board", "task", "list", "--board", "b1", "--include-archived"},
       "/tasks/list",
       {{"scope", {{"board_id", "b1"}, {"include_archived", true}, {"kind", "board"}}}}},
      {{"board", "task", "get", "T-1"}, "/tasks/get", {{"task_id", "T-1"}}},
      {{"board", "task", "create", "--board", "b1", "--title", "Fix", "--assignee-user", "u1", "--label-id",
        "l1", "--due-date", "2024-06-01T00:00:00Z"},
       "/tasks/create",
       {{"assignee", {{"kind", "HumanUser"}, {"user_id", "u1"}}},
        {"board_id", "b1"},
        {"due_date", "2024-06-01T00:00:00Z"},
        {"label_ids", {"l1"}},
        {"title", "Fix"}}},
      {{"board", "task", "move", "T-1", "--to", "done"},
       "/tasks/move-status",
       {{"task_id", "T-1"}, {"to_status", "done"}}},
  };
  for (const auto& c : cases) {
    CommandRun run(c.args, c.route);
    ASSERT_TRUE(run.out) << c.route << ": " << run.out.error().display();
    EXPECT_EQ(run.body(c.route), c.body) << c.route;
    EXPECT_EQ(run.out->text, "{\n  \"ok\": true\n}");
  }
}

TEST(Orchestration, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"run", "create", "--objective", " ", "--owner", "x"}, "invalid owner work item ID: "},
      {{"run", "create", "--objective", " ", "--task", ""}, "initial task title must not be empty"},
      {{"run", "create", "--objective", " "}, "objective must not be empty"},
      {{"run", "reset", "bad", "--task", "also-bad"}, "invalid task ID: "},
      {{"task", "update", "bad", "--result", "{"}, "--result must be valid JSON: "},
      {{"task", "update", "bad"}, "task update requires at least one changed field"},
      {{"task", "create", "--run", kRun, "--title", "t", "--key", " "}, "task key must not be empty"},
      {{"gate", "create", "--task", "bad", "--question", "q", "--option", "x="},
       "gate option 'x' has an empty value"},
      {{"board", "task", "create", "--board", "b", "--title", "t", "--due-date", "tomorrow"},
       "--due-date must be RFC3339: "},
      {{"board", "task", "create", "--board", "b", "--title", "t", "--assignee-user", "u",
        "--assignee-assistant", "a"},
       "only one assignee may be selected"},
      {{"board", "task", "move", "T", "--to", " "}, "target status must not be empty"},
  };
  testing::TempDir root;
  for (const auto& c : cases) {
    auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(parsed) << c.message;
    auto context = CommandContext::begin(root.str());
    auto out = run_orchestration_command(*parsed, context);
    ASSERT_FALSE(out) << c.message;
    EXPECT_TRUE(out.error().message.starts_with(c.message)) << out.error().message;
    EXPECT_EQ(out.error().exit_class, 2);
  }
}

}  // namespace
}  // namespace tavrin::cli::commands
