#pragma once

// One execution of a tavrin (a workflow definition): the in-memory run with
// its step executions, and the `run.yaml` file it is kept in, one folder per
// run under `workflow-runs`.
//
// The file form (`WorkflowRunYaml`) keeps ids as text so a file with a bad id
// still reads; `into_run` parses them. Saving always writes the whole run anew
// into the folder named by the in-memory run's id.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/node.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::workflows {

enum class WorkflowRunStatus { Running, Paused, Success, Failed, Cancelled };

constexpr std::array<std::pair<WorkflowRunStatus, std::string_view>, 5> enum_names(WorkflowRunStatus) {
  return {{{WorkflowRunStatus::Running, "running"},
           {WorkflowRunStatus::Paused, "paused"},
           {WorkflowRunStatus::Success, "success"},
           {WorkflowRunStatus::Failed, "failed"},
           {WorkflowRunStatus::Cancelled, "cancelled"}}};
}

enum class TriggerType { Manual, OnPr, Schedule, Webhook };

constexpr std::array<std::pair<TriggerType, std::string_view>, 4> enum_names(TriggerType) {
  return {{{TriggerType::Manual, "manual"},
           {TriggerType::OnPr, "on_pr"},
           {TriggerType::Schedule, "schedule"},
           {TriggerType::Webhook, "webhook"}}};
}

enum class StepExecutionStatus { Pending, Running, Completed, Failed, Skipped, Cancelled, WaitingForReview };

constexpr std::array<std::pair<StepExecutionStatus, std::string_view>, 7> enum_names(StepExecutionStatus) {
  return {{{StepExecutionStatus::Pending, "pending"},
           {StepExecutionStatus::Running, "running"},
           {StepExecutionStatus::Completed, "completed"},
           {StepExecutionStatus::Failed, "failed"},
           {StepExecutionStatus::Skipped, "skipped"},
           {StepExecutionStatus::Cancelled, "cancelled"},
           {StepExecutionStatus::WaitingForReview, "waiting_for_review"}}};
}

/// The user's input to a run: the prompt and named text variables. Stored as
/// one mapping: `prompt` and, beside it, one key per variable.
struct WorkflowRunInput {
  std::string prompt;
  std::map<std::string, std::string> variables;

  friend bool operator==(const WorkflowRunInput&, const WorkflowRunInput&) = default;
};

/// Reads the input mapping: `prompt` is required and may appear once; every
/// other key is a variable whose value must be a string.
Result<WorkflowRunInput, core::ReadError> read_value(const core::Node& node,
                                                     std::type_identity<WorkflowRunInput>);
/// `prompt` first, then the variables.
core::Node write_value(const WorkflowRunInput& input);

/// One step execution as the run file stores it.
struct StepExecutionYaml {
  std::string step;
  std::optional<std::string> name;
  std::optional<std::string> agent;
  std::uint32_t iteration = 0;
  StepExecutionStatus status = StepExecutionStatus::Pending;
  std::optional<core::SystemTime> started_at;
  std::optional<core::SystemTime> completed_at;
  std::optional<std::string> session;
  std::optional<std::string> log;
  std::optional<std::string> error;
  std::optional<std::string> output_summary;
  std::uint32_t retry_count = 0;
  std::optional<std::string> review_action;
  std::optional<std::string> review_comment;

  static constexpr std::string_view record_name = "StepExecutionYaml";
  static void fields(auto& f, auto& self) {
    f.field("step", self.step);
    f.field("name", self.name);
    f.field("agent", self.agent);
    f.field("iteration", self.iteration);
    f.field("status", self.status);
    f.field("started_at", self.started_at);
    f.field("completed_at", self.completed_at);
    f.field("session", self.session);
    f.field("log", self.log);
    f.field("error", self.error);
    f.field("output_summary", self.output_summary);
    f.defaulted("retry_count", self.retry_count);
    f.field("review_action", self.review_action);
    f.field("review_comment", self.review_comment);
  }
  friend bool operator==(const StepExecutionYaml&, const StepExecutionYaml&) = default;
};

/// The root mapping of `run.yaml`.
struct WorkflowRunYaml {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string tavrin;
  std::string tavrin_id;
  WorkflowRunStatus status = WorkflowRunStatus::Running;
  TriggerType trigger = TriggerType::Manual;
  std::string triggered_by;
  std::optional<std::string> branch;
  WorkflowRunInput input;
  core::SystemTime started_at{};
  std::optional<core::SystemTime> completed_at;
  std::uint32_t files_changed = 0;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::vector<StepExecutionYaml> executions;
  std::optional<std::string> output;
  std::optional<std::string> error;

  static constexpr std::string_view record_name = "WorkflowRunYaml";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("id", self.id);
    f.field("tavrin", self.tavrin);
    f.field("tavrin_id", self.tavrin_id);
    f.field("status", self.status);
    f.field("trigger", self.trigger);
    f.field("triggered_by", self.triggered_by);
    f.field("branch", self.branch);
    f.field("input", self.input);
    f.field("started_at", self.started_at);
    f.field("completed_at", self.completed_at);
    f.defaulted("files_changed", self.files_changed);
    f.defaulted("additions", self.additions);
    f.defaulted("deletions", self.deletions);
    f.defaulted("executions", self.executions);
    f.field("output", self.output);
    f.field("error", self.error);
  }
  friend bool operator==(const WorkflowRunYaml&, const WorkflowRunYaml&) = default;
};

/// One executed step of a run, in memory.
struct StepExecution {
  std::string step_id;
  /// Empty when the step has no name.
  std::string name;
  std::optional<std::string> agent_id;
  std::uint32_t iteration = 0;
  StepExecutionStatus status = StepExecutionStatus::Pending;
  std::optional<core::SystemTime> started_at;
  std::optional<core::SystemTime> completed_at;
  std::optional<std::string> session;
  std::optional<std::string> log;
  std::optional<std::string> error;
  std::optional<std::string> output_summary;
  std::uint32_t retry_count = 0;
  std::optional<std::string> review_action;
  std::optional<std::string> review_comment;

  /// The front end's form: an object with `step_id`, `name`, `agent_id`,
  /// `iteration`, `status`, ... in field order; unset members left out.
  std::string write_json() const;

  friend bool operator==(const StepExecution&, const StepExecution&) = default;
};

/// One execution of a tavrin, in memory.
struct WorkflowRun {
  core::Uuid id;
  core::Uuid tavrin_id;
  std::string tavrin_name;
  WorkflowRunStatus status = WorkflowRunStatus::Running;
  TriggerType trigger = TriggerType::Manual;
  std::string triggered_by;
  std::optional<std::string> branch;
  WorkflowRunInput input;
  core::SystemTime started_at{};
  std::optional<core::SystemTime> completed_at;
  std::uint32_t files_changed = 0;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::vector<StepExecution> executions;
  std::optional<std::string> output;
  std::optional<std::string> error;

  /// A new run of a tavrin: a random id, started now, `running`, nothing
  /// executed yet. Never fails.
  static WorkflowRun create(const core::Uuid& tavrin_id, std::string tavrin_name, TriggerType trigger,
                            std::string triggered_by, WorkflowRunInput input);

  /// The file form: ids as lowercase hyphenated text, schema version 1, every
  /// step's `name` present (empty when the step has none).
  WorkflowRunYaml to_yaml() const;

  /// The front end's form: `id`, `tavrin_id`, `tavrin_name`, `status`,
  /// `trigger`, `triggered_by`, `branch`, `input`, `started_at`,
  /// `completed_at`, `output`, `error`, `executions`; the change counters are
  /// not written and unset members are left out.
  std::string write_json() const;

  friend bool operator==(const WorkflowRun&, const WorkflowRun&) = default;
};

/// Converts a read run file; a `Configuration` error "Invalid run UUID: {}"
/// (checked first) or "Invalid tavrin UUID: {}" when an id is not a UUID.
Result<WorkflowRun, core::CoreError> into_run(WorkflowRunYaml yaml);

/// The work item that stands for one run in the session list: kind
/// `automated` at step 0 of `total_steps`, `stopped`, named by the system.
core::WorkItemFull new_run_work_item(std::string name, const core::Uuid& workflow_id,
                                     std::string workflow_name, std::uint32_t total_steps,
                                     std::string working_directory, const core::Uuid& project_id);

/// The folder of one run: `<workflow_runs>/<id>`.
std::filesystem::path workflow_run_dir(const std::filesystem::path& workflow_runs, const core::Uuid& id);

/// Reads the text of a run file. An empty text (no document) or a second
/// document fails; a document without content reads as an empty mapping.
Result<WorkflowRunYaml, core::ReadError> parse_workflow_run_yaml(std::string_view text);
/// The text of a run file, schema version 1 whatever the record holds.
std::string write_workflow_run_yaml(const WorkflowRunYaml& run);

/// Loads the run of that id from `<workflow_runs>/<id>/run.yaml`:
/// `WorkflowRunNotFound` without the file, `Yaml` when it does not read,
/// `Configuration` for a bad id inside, `Io` when it cannot be read.
Result<WorkflowRun, core::CoreError> load_workflow_run(const std::filesystem::path& workflow_runs,
                                                       const core::Uuid& id);
/// Writes the whole run into `<workflow_runs>/<run id>/run.yaml` in one step,
/// creating the run folder and its `logs` folder first. `Io` when a folder or
/// the file cannot be written; `ValidationError` for an input variable named
/// `prompt`, which the file could not hold beside the prompt itself.
Result<void, core::CoreError> save_workflow_run(const std::filesystem::path& workflow_runs,
                                                const WorkflowRun& run);

}  // namespace tavrin::engine::workflows
