#include "engine/workflows/workflow_run.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/json_text.hpp"
#include "core/yaml_text.hpp"

namespace tavrin::engine::workflows {

namespace {

using core::Node;
using core::ReadError;
using core::ReadScope;

constexpr std::string_view kRunFile = "run.yaml";
constexpr std::string_view kPrompt = "prompt";
constexpr ReadScope kGathered{.buffered = true};

// A YAML text with nothing but blanks and comments holds no document at all,
// which a run file must; a lone "---" is a document without content.
bool holds_no_document(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first != std::string_view::npos && line[first] != '#') return false;
    pos = end + 1;
  }
  return true;
}

void push_optional(Node& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object.push_member(std::string(key), Node::string(*value));
}

void push_optional(Node& object, std::string_view key, const std::optional<core::SystemTime>& value) {
  if (value) object.push_member(std::string(key), core::to_node(*value));
}

Node execution_node(const StepExecution& step) {
  Node object = Node::object();
  object.push_member("step_id", Node::string(step.step_id));
  object.push_member("name", Node::string(step.name));
  push_optional(object, "agent_id", step.agent_id);
  object.push_member("iteration", Node::unsigned_integer(step.iteration));
  object.push_member("status", core::to_node(step.status));
  push_optional(object, "started_at", step.started_at);
  push_optional(object, "completed_at", step.completed_at);
  push_optional(object, "session", step.session);
  push_optional(object, "log", step.log);
  push_optional(object, "error", step.error);
  push_optional(object, "output_summary", step.output_summary);
  object.push_member("retry_count", Node::unsigned_integer(step.retry_count));
  push_optional(object, "review_action", step.review_action);
  push_optional(object, "review_comment", step.review_comment);
  return object;
}

core::CoreError io_error(core::IoError error) {
  return core::CoreError::io(std::move(error));
}

}  // namespace

Result<WorkflowRunInput, ReadError> read_value(const Node& node, std::type_identity<WorkflowRunInput>) {
  const ReadScope scope;
  if (!node.is_object() && !core::detail::reads_as_empty(node, scope)) {
    return unexpected(core::detail::not_a_record(node, "WorkflowRunInput", scope));
  }
  WorkflowRunInput input;
  bool has_prompt = false;
  const auto& members = node.members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const core::Member& member = members[i];
    if (member.key == kPrompt && has_prompt) {
      return unexpected(core::detail::duplicate_field(node, member, scope));
    }
    // Variables are gathered before they are read, so a plain scalar keeps
    // its resolved type: an unquoted 5 is a number, not the text "5".
    const bool variable = member.key != kPrompt;
    auto text = core::detail::read_string(member.value, "a string", variable ? kGathered : scope);
    if (!text) {
      ReadError error = std::move(text.error());
      core::detail::place_child_error(error, node, i, scope);
      return unexpected(std::move(error));
    }
    if (!variable) {
      input.prompt.assign(text->data(), text->size());
      has_prompt = true;
    } else {
      // Variables are a plain map: a repeated name keeps its last value.
      input.variables.insert_or_assign(member.key, std::string(*text));
    }
  }
  if (!has_prompt) return unexpected(core::detail::missing_field(node, kPrompt, scope));
  return input;
}

Node write_value(const WorkflowRunInput& input) {
  Node object = Node::object();
  object.push_member(std::string(kPrompt), Node::string(input.prompt));
  for (const auto& [name, value] : input.variables) object.push_member(name, Node::string(value));
  return object;
}

Result<WorkflowRun, core::CoreError> into_run(WorkflowRunYaml yaml) {
  auto id = core::Uuid::parse(yaml.id);
  if (!id) return unexpected(core::CoreError::configuration("Invalid run UUID: " + id.error().message));
  auto tavrin_id = core::Uuid::parse(yaml.tavrin_id);
  if (!tavrin_id) {
    return unexpected(core::CoreError::configuration("Invalid tavrin UUID: " + tavrin_id.error().message));
  }
  WorkflowRun run;
  run.id = *id;
  run.tavrin_id = *tavrin_id;
  run.tavrin_name = std::move(yaml.tavrin);
  run.status = yaml.status;
  run.trigger = yaml.trigger;
  run.triggered_by = std::move(yaml.triggered_by);
  run.branch = std::move(yaml.branch);
  run.input = std::move(yaml.input);
  run.started_at = yaml.started_at;
  run.completed_at = yaml.completed_at;
  run.files_changed = yaml.files_changed;
  run.additions = yaml.additions;
  run.deletions = yaml.deletions;
  run.executions.reserve(yaml.executions.size());
  for (StepExecutionYaml& step : yaml.executions) {
    run.executions.push_back(StepExecution{
        .step_id = std::move(step.step),
        .name = std::move(step.name).value_or(std::string()),
        .agent_id = std::move(step.agent),
        .iteration = step.iteration,
        .status = step.status,
        .started_at = step.started_at,
        .completed_at = step.completed_at,
        .session = std::move(step.session),
        .log = std::move(step.log),
        .error = std::move(step.error),
        .output_summary = std::move(step.output_summary),
        .retry_count = step.retry_count,
        .review_action = std::move(step.review_action),
        .review_comment = std::move(step.review_comment),
    });
  }
  run.output = std::move(yaml.output);
  run.error = std::move(yaml.error);
  return run;
}

WorkflowRun WorkflowRun::create(const core::Uuid& tavrin_id, std::string tavrin_name, TriggerType trigger,
                                std::string triggered_by, WorkflowRunInput input) {
  WorkflowRun run;
  run.id = core::Uuid::new_v4();
  run.tavrin_id = tavrin_id;
  run.tavrin_name = std::move(tavrin_name);
  run.status = WorkflowRunStatus::Running;
  run.trigger = trigger;
  run.triggered_by = std::move(triggered_by);
  run.input = std::move(input);
  run.started_at = core::now();
  return run;
}

WorkflowRunYaml WorkflowRun::to_yaml() const {
  WorkflowRunYaml yaml;
  yaml.schema_version = 1;
  yaml.id = id.to_string();
  yaml.tavrin = tavrin_name;
  yaml.tavrin_id = tavrin_id.to_string();
  yaml.status = status;
  yaml.trigger = trigger;
  yaml.triggered_by = triggered_by;
  yaml.branch = branch;
  yaml.input = input;
  yaml.started_at = started_at;
  yaml.completed_at = completed_at;
  yaml.files_changed = files_changed;
  yaml.additions = additions;
  yaml.deletions = deletions;
  yaml.executions.reserve(executions.size());
  for (const StepExecution& step : executions) {
    yaml.executions.push_back(StepExecutionYaml{
        .step = step.step_id,
        .name = step.name,
        .agent = step.agent_id,
        .iteration = step.iteration,
        .status = step.status,
        .started_at = step.started_at,
        .completed_at = step.completed_at,
        .session = step.session,
        .log = step.log,
        .error = step.error,
        .output_summary = step.output_summary,
        .retry_count = step.retry_count,
        .review_action = step.review_action,
        .review_comment = step.review_comment,
    });
  }
  yaml.output = output;
  yaml.error = error;
  return yaml;
}

std::string StepExecution::write_json() const {
  return core::write_json_text(execution_node(*this));
}

std::string WorkflowRun::write_json() const {
  Node object = Node::object();
  object.push_member("id", core::to_node(id));
  object.push_member("tavrin_id", core::to_node(tavrin_id));
  object.push_member("tavrin_name", Node::string(tavrin_name));
  object.push_member("status", core::to_node(status));
  object.push_member("trigger", core::to_node(trigger));
  object.push_member("triggered_by", Node::string(triggered_by));
  push_optional(object, "branch", branch);
  object.push_member("input", write_value(input));
  object.push_member("started_at", core::to_node(started_at));
  push_optional(object, "completed_at", completed_at);
  push_optional(object, "output", output);
  push_optional(object, "error", error);
  Node list = Node::array();
  for (const StepExecution& step : executions) list.push_item(execution_node(step));
  object.push_member("executions", std::move(list));
  return core::write_json_text(object);
}

core::WorkItemFull new_run_work_item(std::string name, const core::Uuid& workflow_id,
                                     std::string workflow_name, std::uint32_t total_steps,
                                     std::string working_directory, const core::Uuid& project_id) {
  const core::SystemTime now = core::now();
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.name = std::move(name);
  item.name_source = core::NameSource::System;
  item.status = core::WorkItemStatus::Stopped;
  item.kind = core::AutomatedKind{.workflow_id = workflow_id,
                                  .workflow_name = std::move(workflow_name),
                                  .current_step = 0,
                                  .total_steps = total_steps};
  item.working_directory = std::move(working_directory);
  item.project_id = project_id;
  item.created_at = now;
  item.last_active_at = now;
  return item;
}

std::filesystem::path workflow_run_dir(const std::filesystem::path& workflow_runs, const core::Uuid& id) {
  return workflow_runs / id.to_string();
}

Result<WorkflowRunYaml, ReadError> parse_workflow_run_yaml(std::string_view text) {
  if (holds_no_document(text)) return unexpected(ReadError{"EOF while parsing a value", {}});
  return core::read_yaml<WorkflowRunYaml>(text);
}

std::string write_workflow_run_yaml(const WorkflowRunYaml& run) {
  if (run.schema_version == 1) return core::write_yaml(run);
  WorkflowRunYaml copy = run;
  copy.schema_version = 1;
  return core::write_yaml(copy);
}

Result<WorkflowRun, core::CoreError> load_workflow_run(const std::filesystem::path& workflow_runs,
                                                       const core::Uuid& id) {
  const std::filesystem::path file = workflow_run_dir(workflow_runs, id) / kRunFile;
  auto text = core::read_file(file);
  if (!text) {
    if (text.error().is_not_found())
      return unexpected(core::CoreError::workflow_run_not_found(id.to_string()));
    return unexpected(io_error(std::move(text.error())));
  }
  auto yaml = parse_workflow_run_yaml(*text);
  if (!yaml) return unexpected(core::CoreError::yaml(yaml.error().display()));
  return into_run(std::move(*yaml));
}

Result<void, core::CoreError> save_workflow_run(const std::filesystem::path& workflow_runs,
                                                const WorkflowRun& run) {
  if (run.input.variables.contains(std::string(kPrompt))) {
    return unexpected(core::CoreError::validation("input variable name `prompt` is reserved for the prompt"));
  }
  const std::filesystem::path dir = workflow_run_dir(workflow_runs, run.id);
  std::error_code ec;
  std::filesystem::create_directories(dir / "logs", ec);
  if (ec)
    return unexpected(io_error(core::IoError::from_errno("create directory", dir / "logs", ec.value())));
  auto written = core::atomic_write(dir / kRunFile, write_workflow_run_yaml(run.to_yaml()));
  if (!written) return unexpected(io_error(std::move(written.error())));
  return {};
}

}  // namespace tavrin::engine::workflows
