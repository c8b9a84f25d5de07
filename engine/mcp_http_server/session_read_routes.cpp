// The read-only session routes: the session list, one session's status and
// one page of a session's events. The list walks the engine's work-item cache
// (under its read lock only for the walk), the status answers from the cache
// or the stored record, and the events page reads the session log backwards.

#include <algorithm>
#include <shared_mutex>
#include <unordered_set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/json_value.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/delegation/delegation.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/mcp_http_server/session_routes.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

using engine::sessions::SessionControlError;

// ---- the list ----

struct SessionListFilter {
  std::optional<std::string> status;
  std::optional<std::uint32_t> limit;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "SessionListFilter";
  static void fields(auto& f, auto& self) {
    f.field("status", self.status);
    f.field("limit", self.limit);
    f.field("caller", self.caller);
  }
};

// What an assistant caller may see of the cache.
struct CallerScope {
  std::string assistant_id;
  core::Uuid session_id;
  core::Uuid root_id;
};

std::optional<core::Uuid> metadata_uuid(const core::WorkItemFull& item, std::string_view key) {
  const auto* binding = item.agent();
  if (!binding) return std::nullopt;
  auto it = binding->harness_state.metadata.find(std::string(key));
  if (it == binding->harness_state.metadata.end() || !it->second.get().is_string()) return std::nullopt;
  auto id = core::Uuid::parse(it->second.get().get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return *id;
}

bool metadata_true(const core::WorkItemFull& item, std::string_view key) {
  const auto* binding = item.agent();
  if (!binding) return false;
  auto it = binding->harness_state.metadata.find(std::string(key));
  return it != binding->harness_state.metadata.end() && it->second.get() == nlohmann::json(true);
}

// The caller-session rules: unscoped (nullopt) or the assistant's scope; a
// refusal is the reply.
Result<std::optional<CallerScope>, Reply> resolve_caller_scope(const engine::sessions::CallerIdentity& caller,
                                                               const std::optional<core::WorkItemFull>& own) {
  if (!own) return unexpected(respond_error(404, "not_found", "caller session not found in cache"));
  const auto* assistant = std::get_if<core::AssistantKind>(&own->kind);
  if (!caller.assistant_id) {
    if (assistant) {
      return unexpected(respond_error(
          403, "forbidden",
          "caller session is an assistant session; assistant callers must supply assistant_id"));
    }
    return std::optional<CallerScope>{};
  }
  if (!assistant) return unexpected(respond_error(403, "forbidden", "caller is not an assistant session"));
  if (assistant->assistant_id != *caller.assistant_id) {
    return unexpected(
        respond_error(403, "forbidden", "caller_assistant_id does not match the caller session's owner"));
  }
  return std::optional<CallerScope>{
      CallerScope{*caller.assistant_id, caller.session_id,
                  metadata_uuid(*own, "root_work_item_id").value_or(caller.session_id)}};
}

bool scope_includes_work_item(const CallerScope& scope, const core::Uuid& id,
                              const core::WorkItemFull& item) {
  if (id == scope.session_id) return true;
  auto in_tree = [&](const core::Uuid& root) { return root == scope.session_id || root == scope.root_id; };
  if (std::holds_alternative<core::AutomatedKind>(item.kind)) return false;
  if (const auto* assistant = std::get_if<core::AssistantKind>(&item.kind)) {
    if (assistant->assistant_id == scope.assistant_id) return true;
    return in_tree(metadata_uuid(item, "root_work_item_id").value_or(item.id));
  }
  if (!metadata_true(item, "delegation_user_facing")) return false;
  auto root = metadata_uuid(item, "root_work_item_id");
  return root && in_tree(*root);
}

bool status_passes(const std::string& filter, core::WorkItemStatus status) {
  if (filter == "all") return true;
  if (filter == "active") {
    return status != core::WorkItemStatus::Stopped && status != core::WorkItemStatus::Completed &&
           status != core::WorkItemStatus::Failed;
  }
  return filter == core::status_name(status);
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json time_or_null(const std::optional<core::SystemTime>& time) {
  return time ? nlohmann::json(core::format_rfc3339_z(*time)) : nlohmann::json(nullptr);
}

nlohmann::json agent_of(const core::WorkItemFull& item) {
  const auto* binding = item.agent();
  return binding ? nlohmann::json(binding->agent_id) : nlohmann::json(nullptr);
}

// One row of the list as JSON text, its keys in byte order. A list of
// thousands of sessions is written straight to text: a JSON value per row
// would cost more than everything else the route does.
struct ListRow {
  bool has_process = false;
  std::string name;
  std::string text;
};

void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void append_text_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    core::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_time_or_null(std::string& out, const std::optional<core::SystemTime>& time) {
  if (time) {
    core::append_json_string(out, core::format_rfc3339_z(*time));
  } else {
    out += "null";
  }
}

ListRow list_row(const core::WorkItemFull& item, bool has_process) {
  const auto* automated = std::get_if<core::AutomatedKind>(&item.kind);
  const auto* binding = item.agent();
  std::string out;
  out.reserve(384);
  out += '{';
  append_key(out, "agent_id");
  append_text_or_null(out, binding ? std::optional<std::string>(binding->agent_id) : std::nullopt);
  out += ',';
  append_key(out, "archived");
  out += item.archived ? "true" : "false";
  out += ',';
  append_key(out, "completed_at");
  append_time_or_null(out, item.completed_at);
  out += ',';
  append_key(out, "created_at");
  core::append_json_string(out, core::format_rfc3339_z(item.created_at));
  out += ',';
  append_key(out, "current_task");
  append_text_or_null(out, item.current_task);
  out += ',';
  append_key(out, "has_process");
  out += has_process ? "true" : "false";
  out += ',';
  append_key(out, "kind");
  core::append_json_string(out, core::kind_name(item.kind));
  out += ',';
  append_key(out, "name");
  core::append_json_string(out, item.name);
  out += ',';
  append_key(out, "session_id");
  core::append_json_string(out, item.id.to_string());
  out += ',';
  append_key(out, "started_at");
  append_time_or_null(out, item.started_at);
  out += ',';
  append_key(out, "status");
  core::append_json_string(out, core::status_name(item.status));
  if (item.subagent_of) {
    out += ',';
    append_key(out, "subagent_of");
    core::append_json_string(out, item.subagent_of->to_string());
  }
  out += ',';
  append_key(out, "workflow_name");
  append_text_or_null(out, automated ? std::optional<std::string>(automated->workflow_name) : std::nullopt);
  out += ',';
  append_key(out, "working_directory");
  append_text_or_null(out, item.working_directory.empty()
                               ? std::nullopt
                               : std::optional<std::string>(item.working_directory));
  out += '}';
  return ListRow{has_process, item.name, std::move(out)};
}

// The description of a session's live agent process, if it has one.
std::optional<nlohmann::json> process_description(const ServerContext& server, const core::Uuid& id) {
  auto process = server.app->process_manager->get(id);
  if (!process) return std::nullopt;
  const auto last_output = process->last_output_at_ms->load();
  return nlohmann::json{
      {"pid", process->pid},
      {"generation", process->generation},
      {"agent_id", process->agent_id},
      {"permission_mode", process->permission_mode},
      {"model", text_or_null(process->model)},
      {"last_output_at", last_output > 0
                             ? nlohmann::json(core::format_rfc3339_z(core::from_epoch_ms(last_output)))
                             : nlohmann::json(nullptr)}};
}

// ---- status and events bodies ----

struct SessionStatusRequest {
  core::Uuid session_id;
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "SessionStatusRequest";
  static void fields(auto& f, auto& self) {
    f.field("session_id", self.session_id);
    f.field("host_id", self.host_id);
    f.field("caller", self.caller);
  }
};

struct SessionEventsBody {
  std::optional<std::string> host_id;
  core::Uuid work_item_id;
  std::optional<std::uint64_t> before_offset;
  std::optional<std::uint32_t> limit;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "SessionEventsBody";
  static void fields(auto& f, auto& self) {
    f.field("host_id", self.host_id);
    f.field("work_item_id", self.work_item_id);
    f.field("before_offset", self.before_offset);
    f.field("limit", self.limit);
    f.field("caller", self.caller);
  }
};

Reply remote_reply(const ServerContext& server, std::string_view what) {
  if (!server.host.delegation)
    return respond_remote_host_error(engine::delegation::DelegationError::not_connected());
  return not_available_response(what);
}

}  // namespace

nlohmann::json write_session_status_view(const core::WorkItemFull& item,
                                         const std::optional<nlohmann::json>& process) {
  return nlohmann::json{
      {"session_id", item.id.to_string()},
      {"subagent_of",
       item.subagent_of ? nlohmann::json(item.subagent_of->to_string()) : nlohmann::json(nullptr)},
      {"name", item.name},
      {"status", std::string(core::status_name(item.status))},
      {"agent_id", agent_of(item)},
      {"project_id", item.project_id.to_string()},
      {"working_directory", core::to_utf8_lossy(item.working_directory)},
      {"has_process", process.has_value()},
      {"created_at", core::format_rfc3339_z(item.created_at)},
      {"started_at", time_or_null(item.started_at)},
      {"last_active_at", time_or_null(item.last_active_at)},
      {"current_task", text_or_null(item.current_task)},
      {"permission_mode", text_or_null(item.permission_mode)},
      {"collaboration_mode", text_or_null(item.collaboration_mode)},
      {"current_model", text_or_null(item.current_model)},
      {"error", text_or_null(item.error)},
      {"process", process ? *process : nlohmann::json(nullptr)},
  };
}

Reply list_sessions_route(ServerContext& server, const FamilyRequest& request) {
  // An unreadable body is the empty filter.
  SessionListFilter filter;
  if (auto read = core::read_json<SessionListFilter>(request.body)) filter = std::move(*read);

  auto checked = check_caller_matches_capability(request.principal, filter.caller);
  if (!checked) return auth_error_response(checked.error());
  const auto& caller = *checked;

  // The command line asks for every session and requires all of them, so the
  // cap that bounds an agent's reply applies to session callers only.
  std::uint64_t limit = filter.limit.value_or(kDefaultListedSessions);
  if (limit == 0) limit = 1;
  if (caller) limit = std::min<std::uint64_t>(limit, kMaxListedSessions);
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/list status={} limit={}",
             core::for_log(core::optional_text(filter.status)), limit);
  const std::string status = filter.status.value_or("active");

  std::optional<CallerScope> scope;
  if (caller) {
    auto resolved = resolve_caller_scope(*caller, server.app->get_work_item(caller->session_id));
    if (!resolved) return std::move(resolved.error());
    scope = std::move(*resolved);
  }

  const auto live = server.app->process_manager->live_work_item_ids();
  std::vector<ListRow> rows;
  {
    std::shared_lock lock(server.app->work_item_cache->mutex);
    const auto& items = server.app->work_item_cache->items();
    rows.reserve(items.size());
    for (const auto& [id, item] : items) {
      if (scope && !scope_includes_work_item(*scope, id, item)) continue;
      if (!status_passes(status, item.status)) continue;
      rows.push_back(list_row(item, live.contains(id)));
    }
  }
  const std::size_t total = rows.size();
  // Live sessions first, then by name in byte order.
  std::stable_sort(rows.begin(), rows.end(), [](const ListRow& a, const ListRow& b) {
    if (a.has_process != b.has_process) return a.has_process;
    return a.name < b.name;
  });
  if (rows.size() > limit) rows.resize(static_cast<std::size_t>(limit));

  std::size_t size = 64;
  for (const auto& row : rows) size += row.text.size() + 1;
  std::string body;
  body.reserve(size);
  body += R"({"data":{"sessions":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) body += ',';
    body += rows[i].text;
  }
  body += fmt::format(R"(],"total":{}}}}})", total);
  return json_text_response(200, body);
}

Reply session_status_route(ServerContext& server, const FamilyRequest& request) {
  auto body = core::read_json<SessionStatusRequest>(request.body);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/status session_id={}",
             body->session_id.to_string());
  auto caller = check_caller_matches_capability(request.principal, body->caller);
  if (!caller) return auth_error_response(caller.error());
  auto host = engine::delegation::validate_target_host_id(body->host_id, relay_host_id(server));
  if (!host) return respond_remote_host_error(host.error());
  if (*host == engine::delegation::TargetHost::Other)
    return remote_reply(server, "reading the status of another host's session");

  if (auto allowed = server.session_control->authorize_caller_for_target(*caller, body->session_id);
      !allowed) {
    return respond_session_control_error(allowed.error());
  }
  auto item = server.app->get_work_item(body->session_id);
  if (!item) {
    // Archived sessions are not cached; their record still answers.
    auto stored = server.app->work_items->get(body->session_id);
    if (!stored) {
      return respond_session_control_error(
          SessionControlError::not_found(fmt::format("work item: {}", body->session_id.to_string())));
    }
    item = std::move(*stored);
  }
  return data_response(write_session_status_view(*item, process_description(server, item->id)));
}

Reply session_events_route(ServerContext& server, const FamilyRequest& request) {
  auto value = core::parse_json_value(request.body);
  if (!value) return respond_error(400, "invalid_request", value.error().display());
  // The query is read from the same object, so only an object will do.
  if (!value->is_object()) {
    return respond_error(
        400, "invalid_request",
        core::invalid_type(core::node_from_json(*value), "struct SessionEventsBody").display());
  }
  auto body = core::read_json_value<SessionEventsBody>(*value);
  if (!body) return respond_error(400, "invalid_request", body.error().display());
  log::debug(kSessionRoutesTarget, "[mcp-http] assistant/sessions/events work_item_id={}",
             body->work_item_id.to_string());
  auto caller = check_caller_matches_capability(request.principal, body->caller);
  if (!caller) return auth_error_response(caller.error());
  auto host = engine::delegation::validate_target_host_id(body->host_id, relay_host_id(server));
  if (!host) return respond_remote_host_error(host.error());
  if (*host == engine::delegation::TargetHost::Other)
    return remote_reply(server, "reading another host's session events");

  auto page = server.session_control->get_session_events(
      body->work_item_id, engine::sessions::SessionEventsQuery{body->before_offset, body->limit}, *caller);
  if (!page) return respond_session_control_error(page.error());
  nlohmann::json data = {{"events", std::move(page->events)}};
  if (page->next_before_offset) data["next_before_offset"] = *page->next_before_offset;
  return data_response(data);
}

}  // namespace tavrin::engine::mcp_http_server
