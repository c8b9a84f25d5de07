// The seventeen /orchestration/ routes. Every request is checked here in a
// fixed order: a JSON object body, owner selectors only from the operator,
// the caller bound to the credential, one of the route paths, the route's
// request record, then the route's own rules (nil identifiers, owner and
// list selectors, an empty dispatch id). The runs, tasks, gates and
// dispatches themselves belong to the orchestration service, which this
// build does not have yet: a request that passes every check is answered
// with its "not available".

#include <array>
#include <functional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/record.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_http_server/route_table.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/mcp_http_server/session_routes.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

using engine::sessions::SessionControlError;

enum class TaskStatusInput { Cancelled, Pending };
constexpr std::array<std::pair<TaskStatusInput, std::string_view>, 2> enum_names(TaskStatusInput) {
  return {{{TaskStatusInput::Cancelled, "cancelled"}, {TaskStatusInput::Pending, "pending"}}};
}

enum class TaskStateFilter { Blocked, Ready, Dispatched, Completed, Failed, Cancelled };
constexpr std::array<std::pair<TaskStateFilter, std::string_view>, 6> enum_names(TaskStateFilter) {
  return {{{TaskStateFilter::Blocked, "blocked"},
           {TaskStateFilter::Ready, "ready"},
           {TaskStateFilter::Dispatched, "dispatched"},
           {TaskStateFilter::Completed, "completed"},
           {TaskStateFilter::Failed, "failed"},
           {TaskStateFilter::Cancelled, "cancelled"}}};
}

enum class GateStatusFilter { Open, Resolved, Withdrawn };
constexpr std::array<std::pair<GateStatusFilter, std::string_view>, 3> enum_names(GateStatusFilter) {
  return {{{GateStatusFilter::Open, "open"},
           {GateStatusFilter::Resolved, "resolved"},
           {GateStatusFilter::Withdrawn, "withdrawn"}}};
}

struct RunsList {
  bool include_closed = false;
  std::optional<core::Uuid> coordinator_work_item_id;
  static constexpr std::string_view record_name = "OrchRunsListRequest";
  static void fields(auto& f, auto& self) {
    f.defaulted("include_closed", self.include_closed);
    f.field("coordinator_work_item_id", self.coordinator_work_item_id);
  }
};

struct RunId {
  core::Uuid run_id;
  static constexpr std::string_view record_name = "OrchRunIdRequest";
  static void fields(auto& f, auto& self) { f.field("run_id", self.run_id); }
};

struct OrchInitialTask {
  std::optional<std::string> key;
  std::string title;
  std::optional<std::string> spec;
  std::optional<std::vector<std::string>> depends_on_keys;
  static constexpr std::string_view record_name = "OrchInitialTask";
  static void fields(auto& f, auto& self) {
    f.field("key", self.key);
    f.field("title", self.title);
    f.field("spec", self.spec);
    f.field("depends_on_keys", self.depends_on_keys);
  }
};

struct RunsCreate {
  std::string objective;
  std::vector<OrchInitialTask> tasks;
  bool auto_close = false;
  std::optional<core::Uuid> coordinator_work_item_id;
  std::optional<core::Uuid> on_behalf_of_work_item_id;
  static constexpr std::string_view record_name = "OrchRunCreateRequest";
  static void fields(auto& f, auto& self) {
    f.field("objective", self.objective);
    f.defaulted("tasks", self.tasks);
    f.defaulted("auto_close", self.auto_close);
    f.field("coordinator_work_item_id", self.coordinator_work_item_id);
    f.field("on_behalf_of_work_item_id", self.on_behalf_of_work_item_id);
  }
};

struct RunsClose {
  core::Uuid run_id;
  std::optional<std::string> reason;
  static constexpr std::string_view record_name = "OrchRunCloseRequest";
  static void fields(auto& f, auto& self) {
    f.field("run_id", self.run_id);
    f.field("reason", self.reason);
  }
};

struct RunsReset {
  core::Uuid run_id;
  std::optional<std::vector<core::Uuid>> task_ids;
  static constexpr std::string_view record_name = "OrchRunResetRequest";
  static void fields(auto& f, auto& self) {
    f.field("run_id", self.run_id);
    f.field("task_ids", self.task_ids);
  }
};

struct TasksCreate {
  core::Uuid run_id;
  std::optional<std::string> key;
  std::string title;
  std::optional<std::string> spec;
  std::vector<core::Uuid> depends_on;
  static constexpr std::string_view record_name = "OrchTaskCreateRequest";
  static void fields(auto& f, auto& self) {
    f.field("run_id", self.run_id);
    f.field("key", self.key);
    f.field("title", self.title);
    f.field("spec", self.spec);
    f.defaulted("depends_on", self.depends_on);
  }
};

struct TasksUpdate {
  core::Uuid task_id;
  std::optional<std::string> title;
  std::optional<std::string> spec;
  std::optional<TaskStatusInput> status;
  std::optional<core::JsonValue> result;
  static constexpr std::string_view record_name = "OrchTaskUpdateRequest";
  static void fields(auto& f, auto& self) {
    f.field("task_id", self.task_id);
    f.field("title", self.title);
    f.field("spec", self.spec);
    f.field("status", self.status);
    f.field("result", self.result);
  }
};

struct TasksList {
  core::Uuid run_id;
  std::optional<TaskStateFilter> state;
  static constexpr std::string_view record_name = "OrchTaskListRequest";
  static void fields(auto& f, auto& self) {
    f.field("run_id", self.run_id);
    f.field("state", self.state);
  }
};

struct TaskId {
  core::Uuid task_id;
  static constexpr std::string_view record_name = "OrchTaskIdRequest";
  static void fields(auto& f, auto& self) { f.field("task_id", self.task_id); }
};

struct TaskDependency {
  core::Uuid task_id;
  core::Uuid depends_on_task_id;
  static constexpr std::string_view record_name = "OrchTaskDependencyRequest";
  static void fields(auto& f, auto& self) {
    f.field("task_id", self.task_id);
    f.field("depends_on_task_id", self.depends_on_task_id);
  }
};

struct OrchGateOptionInput {
  std::string label;
  std::optional<std::string> value;
  std::optional<std::string> description;
  static constexpr std::string_view record_name = "OrchGateOptionInput";
  static void fields(auto& f, auto& self) {
    f.field("label", self.label);
    f.field("value", self.value);
    f.field("description", self.description);
  }
};

struct GatesCreate {
  core::Uuid task_id;
  std::string question;
  std::vector<OrchGateOptionInput> options;
  bool allow_freeform = false;
  std::optional<std::string> header;
  bool defer_until_dependencies_settle = false;
  static constexpr std::string_view record_name = "OrchGateCreateRequest";
  static void fields(auto& f, auto& self) {
    f.field("task_id", self.task_id);
    f.field("question", self.question);
    f.defaulted("options", self.options);
    f.defaulted("allow_freeform", self.allow_freeform);
    f.field("header", self.header);
    f.defaulted("defer_until_dependencies_settle", self.defer_until_dependencies_settle);
  }
};

struct GatesResolve {
  core::Uuid gate_id;
  std::string resolution;
  static constexpr std::string_view record_name = "OrchGateResolveRequest";
  static void fields(auto& f, auto& self) {
    f.field("gate_id", self.gate_id);
    f.field("resolution", self.resolution);
  }
};

struct GatesWithdraw {
  core::Uuid gate_id;
  std::optional<std::string> reason;
  static constexpr std::string_view record_name = "OrchGateWithdrawRequest";
  static void fields(auto& f, auto& self) {
    f.field("gate_id", self.gate_id);
    f.field("reason", self.reason);
  }
};

struct GatesList {
  std::optional<core::Uuid> run_id;
  std::optional<core::Uuid> task_id;
  std::optional<GateStatusFilter> status;
  static constexpr std::string_view record_name = "OrchGateListRequest";
  static void fields(auto& f, auto& self) {
    f.field("run_id", self.run_id);
    f.field("task_id", self.task_id);
    f.field("status", self.status);
  }
};

struct DispatchesList {
  std::optional<core::Uuid> run_id;
  std::optional<core::Uuid> task_id;
  std::optional<core::Uuid> child_work_item_id;
  static constexpr std::string_view record_name = "OrchDispatchListRequest";
  static void fields(auto& f, auto& self) {
    f.field("run_id", self.run_id);
    f.field("task_id", self.task_id);
    f.field("child_work_item_id", self.child_work_item_id);
  }
};

struct DispatchesShow {
  std::string dispatch_id;
  static constexpr std::string_view record_name = "OrchDispatchShowRequest";
  static void fields(auto& f, auto& self) { f.field("dispatch_id", self.dispatch_id); }
};

// What one route's checks conclude: a refusal, or the go-ahead for the operation.
using Checked = std::optional<Reply>;

struct RouteCall {
  ServerContext& server;
  const nlohmann::json& body;
  const engine::sessions::CheckedCaller& caller;
};

Reply invalid(std::string_view message) {
  return respond_error(400, "invalid_request", message);
}

Checked nil(const core::Uuid& id, std::string_view name) {
  if (id.is_nil()) return invalid(fmt::format("{} must not be nil", name));
  return std::nullopt;
}

// Reads the record, then runs the route's own checks on it.
template <class Record>
Checked with_record(const RouteCall& call, const std::function<Checked(const Record&)>& checks) {
  auto record = core::read_json_value<Record>(call.body);
  if (!record) return invalid(record.error().display());
  return checks(*record);
}

template <class Record>
Checked run_id_route(const RouteCall& call) {
  return with_record<Record>(call, [](const Record& r) { return nil(r.run_id, "run_id"); });
}

template <class Record>
Checked task_id_route(const RouteCall& call) {
  return with_record<Record>(call, [](const Record& r) { return nil(r.task_id, "task_id"); });
}

// The coordinator an operator names for a new run.
Checked resolve_coordinator_owner(const ServerContext& server, const core::Uuid& id) {
  if (id.is_nil()) {
    return respond_session_control_error(
        SessionControlError::invalid_request("coordinator_work_item_id must not be nil"));
  }
  auto item = server.app->get_work_item(id);
  if (!item) {
    return respond_session_control_error(
        SessionControlError::not_found(fmt::format("coordinator session {} was not found", id.to_string())));
  }
  const bool active = item->status != core::WorkItemStatus::Stopped &&
                      item->status != core::WorkItemStatus::Completed &&
                      item->status != core::WorkItemStatus::Failed;
  if (!item->agent() || !active) {
    return respond_session_control_error(
        SessionControlError::invalid_request("coordinator must be an active agent-backed work item"));
  }
  return std::nullopt;
}

Checked runs_create(const RouteCall& call) {
  return with_record<RunsCreate>(call, [&](const RunsCreate& r) -> Checked {
    if (r.coordinator_work_item_id && r.on_behalf_of_work_item_id) {
      return invalid("coordinator_work_item_id and on_behalf_of_work_item_id are mutually exclusive");
    }
    if (call.caller) return std::nullopt;
    if (r.coordinator_work_item_id)
      return resolve_coordinator_owner(call.server, *r.coordinator_work_item_id);
    if (r.on_behalf_of_work_item_id) {
      auto owner =
          call.server.session_control->resolve_on_behalf_of_owner(*r.on_behalf_of_work_item_id, false);
      if (!owner) return respond_session_control_error(owner.error());
    }
    return std::nullopt;
  });
}

Checked runs_reset(const RouteCall& call) {
  return with_record<RunsReset>(call, [](const RunsReset& r) -> Checked {
    if (auto refused = nil(r.run_id, "run_id")) return refused;
    for (const auto& id : r.task_ids.value_or(std::vector<core::Uuid>{})) {
      if (auto refused = nil(id, "task_id")) return refused;
    }
    return std::nullopt;
  });
}

Checked tasks_create(const RouteCall& call) {
  return with_record<TasksCreate>(call, [](const TasksCreate& r) -> Checked {
    if (auto refused = nil(r.run_id, "run_id")) return refused;
    for (const auto& id : r.depends_on) {
      if (auto refused = nil(id, "depends_on")) return refused;
    }
    return std::nullopt;
  });
}

Checked task_dependency(const RouteCall& call) {
  return with_record<TaskDependency>(call, [](const TaskDependency& r) -> Checked {
    if (auto refused = nil(r.task_id, "task_id")) return refused;
    return nil(r.depends_on_task_id, "depends_on_task_id");
  });
}

Checked gates_resolve(const RouteCall& call) {
  return with_record<GatesResolve>(call, [](const GatesResolve& r) -> Checked {
    if (auto refused = nil(r.gate_id, "gate_id")) return refused;
    // Gate resolution reaches sessions through the session event callback,
    // which this engine has not registered.
    return respond_error(500, "internal", "session event callback is unavailable");
  });
}

Checked gates_list(const RouteCall& call) {
  return with_record<GatesList>(call, [](const GatesList& r) -> Checked {
    if (r.run_id.has_value() == r.task_id.has_value())
      return invalid("exactly one gate selector is required");
    return r.run_id ? nil(*r.run_id, "run_id") : nil(*r.task_id, "task_id");
  });
}

Checked dispatches_list(const RouteCall& call) {
  return with_record<DispatchesList>(call, [](const DispatchesList& r) -> Checked {
    const int given = r.run_id.has_value() + r.task_id.has_value() + r.child_work_item_id.has_value();
    if (given != 1) return invalid("exactly one dispatch selector is required");
    if (r.run_id) return nil(*r.run_id, "run_id");
    if (r.task_id) return nil(*r.task_id, "task_id");
    return nil(*r.child_work_item_id, "child_work_item_id");
  });
}

using RouteChecks = Checked (*)(const RouteCall&);

const std::array<std::pair<std::string_view, RouteChecks>, 17> kRoutes = {{
    {"/orchestration/runs/list",
     [](const RouteCall& call) {
       return with_record<RunsList>(call, [](const RunsList& r) -> Checked {
         return r.coordinator_work_item_id ? nil(*r.coordinator_work_item_id, "coordinator_work_item_id")
                                           : std::nullopt;
       });
     }},
    {"/orchestration/runs/show", run_id_route<RunId>},
    {"/orchestration/runs/create", runs_create},
    {"/orchestration/runs/close", run_id_route<RunsClose>},
    {"/orchestration/runs/reset", runs_reset},
    {"/orchestration/tasks/create", tasks_create},
    {"/orchestration/tasks/update", task_id_route<TasksUpdate>},
    {"/orchestration/tasks/list", run_id_route<TasksList>},
    {"/orchestration/tasks/show", task_id_route<TaskId>},
    {"/orchestration/tasks/dep-add", task_dependency},
    {"/orchestration/tasks/dep-remove", task_dependency},
    {"/orchestration/gates/create", task_id_route<GatesCreate>},
    {"/orchestration/gates/resolve", gates_resolve},
    {"/orchestration/gates/withdraw",
     [](const RouteCall& call) {
       return with_record<GatesWithdraw>(call,
                                         [](const GatesWithdraw& r) { return nil(r.gate_id, "gate_id"); });
     }},
    {"/orchestration/gates/list", gates_list},
    {"/orchestration/dispatches/list", dispatches_list},
    {"/orchestration/dispatches/show",
     [](const RouteCall& call) {
       return with_record<DispatchesShow>(call, [](const DispatchesShow& r) -> Checked {
         if (r.dispatch_id.empty()) return invalid("dispatch_id must not be empty");
         return std::nullopt;
       });
     }},
}};

}  // namespace

RouteOutcome handle_orchestration_route(ServerContext& server, const FamilyRequest& request) {
  auto value = core::parse_json_value(request.request.body);
  if (!value) return respond_error(400, "invalid_request", value.error().display());
  if (!value->is_object()) return respond_error(400, "invalid_request", "request body must be a JSON object");
  const bool capability =
      request.principal && std::holds_alternative<engine::sessions::CapabilityPrincipal>(*request.principal);
  if (capability &&
      (value->contains("coordinator_work_item_id") || value->contains("on_behalf_of_work_item_id"))) {
    return auth_error_response(
        McpAuthError::invalid_request("session requests must not include operator owner selectors"));
  }
  auto caller = read_caller_identity(*value, request.principal);
  if (!caller) return auth_error_response(caller.error());

  const auto line = split_method_and_path(request.request.head);
  for (const auto& [path, checks] : kRoutes) {
    if (line.method != "POST" || line.path != path) continue;
    if (auto refused = checks(RouteCall{server, *value, *caller})) return std::move(*refused);
    return respond_orchestration_not_available();
  }
  return respond_error(404, "not_found", "orchestration route not found");
}

}  // namespace tavrin::engine::mcp_http_server
