#include "engine/workflows/workflow_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::workflows {
namespace {

namespace fs = std::filesystem;

class WorkflowRunFileTest : public ::testing::Test {
 protected:
  void SetUp() override { runs_ = root_ / "workflow-runs"; }

  void put(const core::Uuid& id, std::string_view text) {
    fs::create_directories(runs_ / id.to_string());
    std::ofstream(runs_ / id.to_string() / "run.yaml") << text;
  }

  tavrin::testing::TempDir temp_{"tavrin-workflow-run"};
  fs::path root_ = temp_.path();
  fs::path runs_;
};

constexpr std::string_view kRunId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kTavrinId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::string minimal_run(std::string_view extra = {}, std::string_view id = kRunId) {
  return "schema_version: 1\n"
         "id: " +
         std::string(id) +
         "\n"
         "tavrin: Nightly\n"
         "tavrin_id: " +
         std::string(kTavrinId) +
         "\n"
         "status: running\n"
         "trigger: manual\n"
         "triggered_by: user\n"
         "input:\n"
         "  prompt: go\n"
         "started_at: 2024-05-06T07:08:09Z\n" +
         std::string(extra);
}

TEST_F(WorkflowRunFileTest, MissingAndEmptyExecutionsAndCountersReadAsDefaultsAndWriteBackInFull) {
  for (std::string_view extra : {std::string_view{}, std::string_view{"executions: []\n"}}) {
    auto yaml = parse_workflow_run_yaml(minimal_run(extra));
    ASSERT_TRUE(yaml) << yaml.error().display();
    auto run = into_run(std::move(*yaml));
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_TRUE(run->executions.empty());
    EXPECT_EQ(run->files_changed, 0u);
    const std::string text = write_workflow_run_yaml(run->to_yaml());
    EXPECT_NE(text.find("executions: []\n"), std::string::npos) << text;
    EXPECT_NE(text.find("files_changed: 0\nadditions: 0\ndeletions: 0\n"), std::string::npos) << text;
    for (std::string_view absent : {"completed_at", "branch", "output", "error", "null"}) {
      EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
    }
  }
}

TEST_F(WorkflowRunFileTest, WritesKeysInDeclaredOrderAndAnySchemaVersionBackAsOne) {
  std::string text = minimal_run(
      "branch: main\n"
      "completed_at: 2024-05-06T08:00:00.5Z\n"
      "extra_key: [1, 2]\n"
      "executions:\n"
      "  - step: build\n"
      "    iteration: 0\n"
      "    status: completed\n"
      "    unknown: x\n");
  text.replace(text.find("schema_version: 1"), 17, "schema_version: 7");
  auto yaml = parse_workflow_run_yaml(text);
  ASSERT_TRUE(yaml) << yaml.error().display();
  EXPECT_EQ(yaml->schema_version, 7u);
  auto run = into_run(std::move(*yaml));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->executions.size(), 1u);
  EXPECT_EQ(run->executions[0].name, "");
  EXPECT_EQ(write_workflow_run_yaml(run->to_yaml()),
            "schema_version: 1\n"
            "id: 0f8fad5b-d9cb-469f-a165-70867728950e\n"
            "tavrin: Nightly\n"
            "tavrin_id: 7c9e6679-7425-40de-944b-e07fc1f90ae7\n"
            "status: running\n"
            "trigger: manual\n"
            "triggered_by: user\n"
            "branch: main\n"
            "input:\n"
            "  prompt: go\n"
            "started_at: 2024-05-06T07:08:09Z\n"
            "completed_at: 2024-05-06T08:00:00.500Z\n"
            "files_changed: 0\n"
            "additions: 0\n"
            "deletions: 0\n"
            "executions:\n"
            "- step: build\n"
            "  name: ''\n"
            "  iteration: 0\n"
            "  status: completed\n"
            "  retry_count: 0\n");
}

TEST_F(WorkflowRunFileTest, ReadFailuresNameTheFieldOrVariant) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {"---\n", "missing field `schema_version`"},
      {"just text\n", "invalid type: string \"just text\", expected struct WorkflowRunYaml"},
      {minimal_run().replace(minimal_run().find("  prompt: go\n"), 13, "  other: x\n"),
       "missing field `prompt`"},
      {minimal_run().replace(minimal_run().find("  prompt: go\n"), 13, "  prompt: a\n  prompt: b\n"),
       "duplicate field `prompt`"},
      {minimal_run().replace(minimal_run().find("  prompt: go\n"), 13, "  prompt: go\n  count: 5\n"),
       "invalid type: integer `5`, expected a string"},
      {minimal_run().replace(minimal_run().find("status: running"), 15, "status: completed"),
       "unknown variant `completed`, expected one of `running`, `paused`, `success`, `failed`, `cancelled`"},
      {minimal_run("executions:\n  - step: a\n    iteration: 0\n    status: success\n"),
       "unknown variant `success`, expected one of `pending`, `running`, `completed`, `failed`, `skipped`, "
       "`cancelled`, `waiting_for_review`"},
      {minimal_run("executions:\n  - step: a\n"), "missing field `iteration`"},
      {minimal_run("additions: 4294967296\n"), "invalid value: integer `4294967296`, expected u32"},
      {minimal_run("tavrin: again\n"), "duplicate field `tavrin`"},
      {minimal_run().replace(minimal_run().find("2024-05-06T07:08:09Z"), 20, "yesterday"),
       "input contains invalid characters"},
      {minimal_run() + "---\nschema_version: 1\n",
       "deserializing from YAML containing more than one document"},
  };
  for (const Case& c : cases) {
    auto result = parse_workflow_run_yaml(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message.rfind(c.message_start, 0), 0u) << result.error().display();
  }
}

TEST_F(WorkflowRunFileTest, QuotedNumberIsAVariableTextAndNullOptionalsAreAbsent) {
  auto yaml = parse_workflow_run_yaml(
      minimal_run("branch: ~\noutput: null\n")
          .replace(minimal_run().find("  prompt: go\n"), 13, "  prompt: go\n  count: '5'\n  flag: yes\n"));
  ASSERT_TRUE(yaml) << yaml.error().display();
  EXPECT_EQ(yaml->input.variables, (std::map<std::string, std::string>{{"count", "5"}, {"flag", "yes"}}));
  EXPECT_FALSE(yaml->branch);
  EXPECT_FALSE(yaml->output);
  auto back = parse_workflow_run_yaml(write_workflow_run_yaml(*yaml));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->input, yaml->input);
}

TEST_F(WorkflowRunFileTest, IdsInAnyUuidFormConvertAndSaveUnderTheLowercaseFolder) {
  const core::Uuid id = *core::Uuid::parse(kRunId);
  for (std::string form :
       {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), std::string("0f8fad5bd9cb469fa16570867728950e"),
        std::string("'{0f8fad5b-d9cb-469f-a165-70867728950e}'"),
        std::string("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")}) {
    auto yaml = parse_workflow_run_yaml(minimal_run({}, form));
    ASSERT_TRUE(yaml) << yaml.error().display();
    auto run = into_run(std::move(*yaml));
    ASSERT_TRUE(run) << form;
    EXPECT_EQ(run->id, id);
  }
  auto run = into_run(*parse_workflow_run_yaml(minimal_run({}, "0F8FAD5B-D9CB-469F-A165-70867728950E")));
  ASSERT_TRUE(save_workflow_run(runs_, *run));
  EXPECT_TRUE(fs::is_directory(runs_ / kRunId / "logs"));
  const std::string text = *core::read_file(runs_ / kRunId / "run.yaml");
  EXPECT_NE(text.find(std::string("id: ") + std::string(kRunId)), std::string::npos);
  auto loaded = load_workflow_run(runs_, id);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, *run);
}

TEST_F(WorkflowRunFileTest, BadIdsAreConfigurationErrorsRunIdFirst) {
  auto both_bad = minimal_run({}, "not-a-uuid");
  both_bad.replace(both_bad.find(kTavrinId), kTavrinId.size(), "also-bad");
  auto run = into_run(*parse_workflow_run_yaml(both_bad));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind(), core::CoreError::Kind::Configuration);
  EXPECT_EQ(run.error().display().rfind("Configuration error: Invalid run UUID: ", 0), 0u)
      << run.error().display();

  auto tavrin_bad = minimal_run();
  tavrin_bad.replace(tavrin_bad.find(kTavrinId), kTavrinId.size(), "also-bad");
  run = into_run(*parse_workflow_run_yaml(tavrin_bad));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().payload().rfind("Invalid tavrin UUID: ", 0), 0u) << run.error().payload();
}

TEST_F(WorkflowRunFileTest, LoadReportsMissingRunYamlAndUnreadableText) {
  const core::Uuid id = *core::Uuid::parse(kRunId);
  fs::create_directories(runs_ / kRunId);
  auto missing = load_workflow_run(runs_, id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), std::string("Workflow run not found: ") + std::string(kRunId));

  put(id, "status: [\n");
  auto broken = load_workflow_run(runs_, id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), core::CoreError::Kind::Yaml);
  EXPECT_EQ(broken.error().display().rfind("YAML parsing error: ", 0), 0u);
}

TEST_F(WorkflowRunFileTest, SaveRefusesAPromptVariableAndReportsUnwritableFolders) {
  WorkflowRun run = WorkflowRun::create(core::Uuid::new_v4(), "t", TriggerType::Manual, "user",
                                        WorkflowRunInput{"go", {{"prompt", "x"}}});
  auto refused = save_workflow_run(runs_, run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::CoreError::Kind::ValidationError);

  run.input.variables.clear();
  std::ofstream(root_ / "file") << "x";
  auto blocked = save_workflow_run(root_ / "file", run);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), core::CoreError::Kind::Io);
}

TEST(WorkflowRun, NewRunsAreRunningWithRandomIdsAndNothingExecuted) {
  const core::Uuid tavrin = core::Uuid::new_v4();
  WorkflowRun a = WorkflowRun::create(tavrin, "t", TriggerType::Schedule, "scheduler", {"p", {}});
  WorkflowRun b = WorkflowRun::create(tavrin, "t", TriggerType::Schedule, "scheduler", {"p", {}});
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.status, WorkflowRunStatus::Running);
  EXPECT_FALSE(a.completed_at);
  EXPECT_TRUE(a.executions.empty());
  EXPECT_EQ(a.files_changed + a.additions + a.deletions, 0u);
  const std::string text = write_workflow_run_yaml(a.to_yaml());
  EXPECT_EQ(text.find("completed_at"), std::string::npos);
  EXPECT_NE(text.find("executions: []"), std::string::npos);
}

TEST(WorkflowRun, FrontEndFormLeavesOutCountersAndUnsetMembers) {
  WorkflowRun run;
  run.id = *core::Uuid::parse(kRunId);
  run.tavrin_id = *core::Uuid::parse(kTavrinId);
  run.tavrin_name = "Nightly";
  run.trigger = TriggerType::OnPr;
  run.triggered_by = "user";
  run.input = {"go", {{"target", "prod"}}};
  run.started_at = *core::parse_rfc3339("2024-05-06T07:08:09Z");
  run.files_changed = 3;
  run.executions.push_back(StepExecution{.step_id = "build",
                                         .name = "Build",
                                         .iteration = 1,
                                         .status = StepExecutionStatus::WaitingForReview,
                                         .retry_count = 2});
  EXPECT_EQ(
      run.write_json(),
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","tavrin_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
      R"("tavrin_name":"Nightly","status":"running","trigger":"on_pr","triggered_by":"user",)"
      R"("input":{"prompt":"go","target":"prod"},"started_at":"2024-05-06T07:08:09Z",)"
      R"("executions":[{"step_id":"build","name":"Build","iteration":1,"status":"waiting_for_review",)"
      R"("retry_count":2}]})");
}

TEST(WorkflowRun, RunWorkItemIsAutomatedStoppedAndNamedBySystem) {
  const core::Uuid workflow = core::Uuid::new_v4();
  const core::Uuid project = core::Uuid::new_v4();
  core::WorkItemFull item = new_run_work_item("Nightly #1", workflow, "Nightly", 3, "/repo", project);
  EXPECT_FALSE(item.id.is_nil());
  EXPECT_EQ(item.status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(item.name_source, core::NameSource::System);
  const auto* kind = std::get_if<core::AutomatedKind>(&item.kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->workflow_id, workflow);
  EXPECT_EQ(kind->current_step, 0u);
  EXPECT_EQ(kind->total_steps, 3u);
  EXPECT_EQ(item.project_id, project);
  EXPECT_EQ(item.working_directory, "/repo");
  EXPECT_EQ(item.last_active_at, item.created_at);
  EXPECT_FALSE(item.archived);
  EXPECT_FALSE(item.branch);
  EXPECT_FALSE(item.started_at);
}

}  // namespace
}  // namespace tavrin::engine::workflows
