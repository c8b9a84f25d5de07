#pragma once

// The request bodies of orchestration runs, private orchestration tasks,
// decision gates and board tasks, and the parsers that turn repeated or
// structured command-line values into their members.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/cli_error.hpp"
#include "cli/commands/session_reads.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

struct OrchInitialTask {
  std::optional<std::string> key;
  std::string title;
  std::optional<std::string> spec;
  std::vector<std::string> depends_on_keys;
};

struct OrchRunCreateRequest {
  std::string objective;
  bool auto_close = false;
  std::vector<OrchInitialTask> tasks;
  std::optional<CallerIdentity> caller;
};

struct OrchRunResetRequest {
  core::Uuid run_id;
  std::vector<core::Uuid> task_ids;
  std::optional<CallerIdentity> caller;
};

struct OrchTaskCreateRequest {
  core::Uuid run_id;
  std::optional<std::string> key;
  std::string title;
  std::optional<std::string> spec;
  std::vector<core::Uuid> depends_on;
  std::optional<CallerIdentity> caller;
};

struct OrchTaskUpdateRequest {
  core::Uuid task_id;
  std::optional<std::string> title;
  std::optional<std::string> spec;
  std::optional<std::string> status;
  std::optional<core::JsonValue> result;
  std::optional<CallerIdentity> caller;
};

struct OrchDependencyRequest {
  core::Uuid task_id;
  core::Uuid depends_on_task_id;
  std::optional<CallerIdentity> caller;
};

struct OrchGateOptionInput {
  std::string label;
  std::optional<std::string> value;
  std::optional<std::string> description;
};

struct OrchGateCreateRequest {
  core::Uuid task_id;
  std::string question;
  std::vector<OrchGateOptionInput> options;
  bool allow_freeform = false;
  std::optional<std::string> header;
  bool defer_until_dependencies_settle = false;
  std::optional<CallerIdentity> caller;
};

/// Who a board task is assigned to: an assistant or a human user.
struct AssigneeBody {
  enum class Kind { Assistant, HumanUser };
  Kind kind = Kind::Assistant;
  std::string id;
};

struct TasksCreateRequest {
  std::string board_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> status;
  std::optional<std::string> project_tag_id;
  std::optional<AssigneeBody> assignee;
  std::optional<std::string> parent_task_id;
  std::optional<std::string> due_date;
  std::vector<std::string> label_ids;
  std::optional<std::string> group_id;
  std::optional<std::string> caller_assistant_id;
};

struct TasksMoveStatusRequest {
  std::string task_id;
  std::string to_status;
  std::optional<std::string> caller_assistant_id;
};

/// The bodies as JSON objects: absent members left out, UUIDs as text.
nlohmann::json to_json(const OrchRunCreateRequest& request);
nlohmann::json to_json(const OrchRunResetRequest& request);
nlohmann::json to_json(const OrchTaskCreateRequest& request);
nlohmann::json to_json(const OrchTaskUpdateRequest& request);
nlohmann::json to_json(const OrchDependencyRequest& request);
nlohmann::json to_json(const OrchGateCreateRequest& request);
nlohmann::json to_json(const TasksCreateRequest& request);
nlohmann::json to_json(const TasksMoveStatusRequest& request);

/// LABEL or LABEL=VALUE per option (a later '=' belongs to the value): usage
/// "gate option '{}' has an empty value" for "LABEL=", and the blank check of
/// "gate option label".
Result<std::vector<OrchGateOptionInput>, CliError> parse_gate_options(const std::vector<std::string>& texts);
/// One task with only a title per text ("initial task title").
Result<std::vector<OrchInitialTask>, CliError> parse_initial_tasks(const std::vector<std::string>& texts);
/// UUIDs ("dependency task ID"); an empty list is fine.
Result<std::vector<core::Uuid>, CliError> parse_dependency_ids(const std::vector<std::string>& texts);
/// Non-blank texts ("label ID").
Result<std::vector<std::string>, CliError> parse_label_ids(const std::vector<std::string>& texts);
/// Absent, or non-blank ("group ID").
Result<std::optional<std::string>, CliError> optional_group_id(const std::optional<std::string>& value);
/// Absent, or non-blank ("task spec").
Result<std::optional<std::string>, CliError> optional_task_spec(const std::optional<std::string>& value);
/// UUIDs ("task ID").
Result<std::vector<core::Uuid>, CliError> parse_reset_task_ids(const std::vector<std::string>& texts);

/// Sets `key` on an object body; serialization_error "request is not an
/// object" otherwise.
Result<void, CliError> add_member(nlohmann::json& body, std::string_view key, nlohmann::json value);

}  // namespace tavrin::cli::commands
