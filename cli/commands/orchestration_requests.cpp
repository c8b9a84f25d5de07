#include "cli/commands/orchestration_requests.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

namespace tavrin::cli::commands {

namespace {

void put(nlohmann::json& body, const char* key, const std::optional<std::string>& value) {
  if (value) body[key] = *value;
}

void put_caller(nlohmann::json& body, const std::optional<CallerIdentity>& caller) {
  if (!caller) return;
  nlohmann::json value = {{"session_id", caller->session_id.to_string()}};
  if (caller->assistant_id) value["assistant_id"] = *caller->assistant_id;
  body["caller"] = std::move(value);
}

nlohmann::json uuid_list(const std::vector<core::Uuid>& ids) {
  auto out = nlohmann::json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

template <class T, class Parse>
Result<std::vector<T>, CliError> parse_each(const std::vector<std::string>& texts, Parse parse) {
  std::vector<T> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(TAVRIN_TRY_VALUE(parse(text)));
  return out;
}

}  // namespace

nlohmann::json to_json(const OrchRunCreateRequest& request) {
  nlohmann::json body = {{"objective", request.objective}};
  if (request.auto_close) body["auto_close"] = true;
  if (!request.tasks.empty()) {
    auto tasks = nlohmann::json::array();
    for (const auto& task : request.tasks) {
      nlohmann::json item = {{"title", task.title}};
      put(item, "key", task.key);
      put(item, "spec", task.spec);
      if (!task.depends_on_keys.empty()) item["depends_on_keys"] = task.depends_on_keys;
      tasks.push_back(std::move(item));
    }
    body["tasks"] = std::move(tasks);
  }
  put_caller(body, request.caller);
  return body;
}

nlohmann::json to_json(const OrchRunResetRequest& request) {
  nlohmann::json body = {{"run_id", request.run_id.to_string()}};
  if (!request.task_ids.empty()) body["task_ids"] = uuid_list(request.task_ids);
  put_caller(body, request.caller);
  return body;
}

nlohmann::json to_json(const OrchTaskCreateRequest& request) {
  nlohmann::json body = {{"run_id", request.run_id.to_string()}, {"title", request.title}};
  put(body, "key", request.key);
  put(body, "spec", request.spec);
  if (!request.depends_on.empty()) body["depends_on"] = uuid_list(request.depends_on);
  put_caller(body, request.caller);
  return body;
}

nlohmann::json to_json(const OrchTaskUpdateRequest& request) {
  nlohmann::json body = {{"task_id", request.task_id.to_string()}};
  put(body, "title", request.title);
  put(body, "spec", request.spec);
  put(body, "status", request.status);
  if (request.result) body["result"] = request.result->get();
  put_caller(body, request.caller);
  return body;
}

nlohmann::json to_json(const OrchDependencyRequest& request) {
  nlohmann::json body = {{"depends_on_task_id", request.depends_on_task_id.to_string()},
                         {"task_id", request.task_id.to_string()}};
  put_caller(body, request.caller);
  return body;
}

nlohmann::json to_json(const OrchGateCreateRequest& request) {
  nlohmann::json body = {{"question", request.question}, {"task_id", request.task_id.to_string()}};
  if (!request.options.empty()) {
    auto options = nlohmann::json::array();
    for (const auto& option : request.options) {
      nlohmann::json item = {{"label", option.label}};
      put(item, "value", option.value);
      put(item, "description", option.description);
      options.push_back(std::move(item));
    }
    body["options"] = std::move(options);
  }
  if (request.allow_freeform) body["allow_freeform"] = true;
  put(body, "header", request.header);
  if (request.defer_until_dependencies_settle) body["defer_until_dependencies_settle"] = true;
  put_caller(body, request.caller);
  return body;
}

nlohmann::json to_json(const TasksCreateRequest& request) {
  nlohmann::json body = {{"board_id", request.board_id}, {"title", request.title}};
  put(body, "description", request.description);
  put(body, "priority", request.priority);
  put(body, "status", request.status);
  put(body, "project_tag_id", request.project_tag_id);
  if (request.assignee) {
    body["assignee"] = request.assignee->kind == AssigneeBody::Kind::Assistant
                           ? nlohmann::json{{"kind", "Assistant"}, {"assistant_id", request.assignee->id}}
                           : nlohmann::json{{"kind", "HumanUser"}, {"user_id", request.assignee->id}};
  }
  put(body, "parent_task_id", request.parent_task_id);
  put(body, "due_date", request.due_date);
  if (!request.label_ids.empty()) body["label_ids"] = request.label_ids;
  put(body, "group_id", request.group_id);
  put(body, "caller_assistant_id", request.caller_assistant_id);
  return body;
}

nlohmann::json to_json(const TasksMoveStatusRequest& request) {
  nlohmann::json body = {{"task_id", request.task_id}, {"to_status", request.to_status}};
  put(body, "caller_assistant_id", request.caller_assistant_id);
  return body;
}

Result<std::vector<OrchGateOptionInput>, CliError> parse_gate_options(const std::vector<std::string>& texts) {
  std::vector<OrchGateOptionInput> options;
  for (const auto& text : texts) {
    OrchGateOptionInput option;
    auto equals = text.find('=');
    if (equals == std::string::npos) {
      option.label = text;
    } else {
      option.label = text.substr(0, equals);
      if (equals + 1 == text.size()) {
        return unexpected(CliError::usage(fmt::format("gate option '{}' has an empty value", option.label)));
      }
      option.value = text.substr(equals + 1);
    }
    TAVRIN_TRY(require_non_blank("gate option label", option.label));
    options.push_back(std::move(option));
  }
  return options;
}

Result<std::vector<OrchInitialTask>, CliError> parse_initial_tasks(const std::vector<std::string>& texts) {
  return parse_each<OrchInitialTask>(texts, [](const std::string& text) -> Result<OrchInitialTask, CliError> {
    OrchInitialTask task;
    task.title = TAVRIN_TRY_VALUE(require_non_blank("initial task title", text));
    return task;
  });
}

Result<std::vector<core::Uuid>, CliError> parse_dependency_ids(const std::vector<std::string>& texts) {
  return parse_each<core::Uuid>(
      texts, [](const std::string& text) { return parse_uuid_arg("dependency task ID", text); });
}

Result<std::vector<std::string>, CliError> parse_label_ids(const std::vector<std::string>& texts) {
  return parse_each<std::string>(texts,
                                 [](const std::string& text) { return require_non_blank("label ID", text); });
}

Result<std::optional<std::string>, CliError> optional_group_id(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(TAVRIN_TRY_VALUE(require_non_blank("group ID", *value)));
}

Result<std::optional<std::string>, CliError> optional_task_spec(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(TAVRIN_TRY_VALUE(require_non_blank("task spec", *value)));
}

Result<std::vector<core::Uuid>, CliError> parse_reset_task_ids(const std::vector<std::string>& texts) {
  return parse_each<core::Uuid>(texts,
                                [](const std::string& text) { return parse_uuid_arg("task ID", text); });
}

Result<void, CliError> add_member(nlohmann::json& body, std::string_view key, nlohmann::json value) {
  if (!body.is_object())
    return unexpected(CliError::failure("serialization_error", "request is not an object"));
  body[std::string(key)] = std::move(value);
  return {};
}

}  // namespace tavrin::cli::commands
