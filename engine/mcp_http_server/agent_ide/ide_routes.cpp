// POST /ide/...: the agent's editor and debugger tools. Every route acts for
// exactly one calling session (the one whose capability token is presented)
// and only inside that session's worktree; paths go through the file-access
// guard. The debugger reads come from the desktop's debug service.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "core/io_error.hpp"
#include "core/json_text.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/debug/debug_service.hpp"
#include "engine/mcp_http_server/agent_ide/agent_file_guard.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/projects/project.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/tasks/launch_config_reader.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::mcp_http_server {

namespace agent_ide {
namespace {

constexpr std::size_t kMaxLaunchFileBytes = 1048576;
constexpr std::size_t kMaxBreakpointLines = 100;
constexpr std::size_t kMaxChildren = 200;
constexpr std::uint64_t kDefaultOutputLines = 100;
constexpr std::uint64_t kMaxOutputLines = 500;

using Value = Result<nlohmann::json, IdeRouteError>;

IdeRouteError validation(std::string message) {
  return {400, "validation_error", std::move(message)};
}

struct EditorOpenRequest {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  static constexpr std::string_view record_name = "EditorOpenRequest";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.field("line", self.line);
    f.field("column", self.column);
  }
};

struct StackRequest {
  std::string session_id;
  std::optional<std::int64_t> thread_id;
  static constexpr std::string_view record_name = "StackRequest";
  static void fields(auto& f, auto& self) {
    f.field("session_id", self.session_id);
    f.field("thread_id", self.thread_id);
  }
};

struct VariablesRequest {
  std::string session_id;
  std::optional<std::int64_t> frame_id;
  std::optional<std::int64_t> variables_reference;
  static constexpr std::string_view record_name = "VariablesRequest";
  static void fields(auto& f, auto& self) {
    f.field("session_id", self.session_id);
    f.field("frame_id", self.frame_id);
    f.field("variables_reference", self.variables_reference);
  }
};

struct OutputRequest {
  std::string session_id;
  std::optional<std::uint64_t> lines;
  static constexpr std::string_view record_name = "OutputRequest";
  static void fields(auto& f, auto& self) {
    f.field("session_id", self.session_id);
    f.field("lines", self.lines);
  }
};

struct BreakpointsRequest {
  std::string path;
  std::vector<std::uint32_t> lines;
  std::string action;
  static constexpr std::string_view record_name = "BreakpointsRequest";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.field("lines", self.lines);
    f.field("action", self.action);
  }
};

struct EmptyRequest {
  static constexpr std::string_view record_name = "EmptyRequest";
  static void fields(auto&, auto&) {}
};

std::string expected_fields(std::initializer_list<std::string_view> fields) {
  std::vector<std::string> quoted;
  for (auto field : fields) quoted.push_back(fmt::format("`{}`", field));
  switch (quoted.size()) {
    case 0:
      return "there are no fields";
    case 1:
      return fmt::format("expected {}", quoted[0]);
    case 2:
      return fmt::format("expected {} or {}", quoted[0], quoted[1]);
    default:
      return fmt::format("expected one of {}", fmt::join(quoted, ", "));
  }
}

// Reads a body record that refuses fields it does not declare; a blank body is "{}".
template <class T>
Result<T, IdeRouteError> read_strict(std::string_view body, std::initializer_list<std::string_view> fields) {
  if (core::trim(body).empty()) body = "{}";
  auto node = core::parse_json(body);
  if (!node) return unexpected(IdeRouteError{400, "invalid_request", node.error().display()});
  if (node->is_object()) {
    for (const auto& member : node->members()) {
      if (std::find(fields.begin(), fields.end(), member.key) != fields.end()) continue;
      core::ReadError error{fmt::format("unknown field `{}`, {}", member.key, expected_fields(fields)),
                            member.after_key};
      return unexpected(IdeRouteError{400, "invalid_request", error.display()});
    }
  }
  auto value = core::read_node<T>(*node);
  if (!value) return unexpected(IdeRouteError{400, "invalid_request", value.error().display()});
  return std::move(*value);
}

struct CallerWorktree {
  std::string session_id;
  std::string working_directory;
  std::filesystem::path canonical;
  core::Uuid project_id;
};

Result<CallerWorktree, IdeRouteError> resolve_caller_worktree(const ServerContext& server,
                                                              const core::Uuid& id) {
  const IdeRouteError missing{404, "worktree_not_found", "could not resolve the calling session's worktree"};
  auto item = server.app->work_items->get(id);
  if (!item) return unexpected(missing);
  std::error_code error;
  auto canonical = std::filesystem::canonical(item->working_directory, error);
  if (error || item->working_directory.empty()) return unexpected(missing);
  return CallerWorktree{id.to_string(), item->working_directory, canonical, item->project_id};
}

Result<std::shared_ptr<debug::DebugService>, IdeRouteError> debug_service_or_unavailable(
    const ServerContext& server) {
  if (!server.host.debug) {
    return unexpected(IdeRouteError{501, "debug_unavailable",
                                    "the debugger runs in the Tavrin desktop app; this host has none"});
  }
  return server.host.debug;
}

std::optional<IdeRouteError> check_one_based(const std::optional<std::uint32_t>& value,
                                             std::string_view name) {
  if (value && *value == 0) return validation(fmt::format("{} is 1-based and must be at least 1", name));
  return std::nullopt;
}

Value editor_open(const ServerContext& server, const core::Uuid& session, std::string_view body_text) {
  auto body = read_strict<EditorOpenRequest>(body_text, {"path", "line", "column"});
  if (!body) return unexpected(std::move(body.error()));
  if (auto bad = check_one_based(body->line, "line")) return unexpected(std::move(*bad));
  if (auto bad = check_one_based(body->column, "column")) return unexpected(std::move(*bad));
  if (body->column && !body->line) return unexpected(validation("column needs a line"));
  if (server.host.without_window) {
    return unexpected(
        IdeRouteError{501, "desktop_required",
                      "the built-in editor runs in the Tavrin desktop app; this host has no window"});
  }
  auto worktree = resolve_caller_worktree(server, session);
  if (!worktree) return unexpected(std::move(worktree.error()));
  const IdeRouteError workspace{
      409, "workspace_required",
      "tv_editor_open shows files in a project worktree's editor, and this session's "
      "working directory is not a project root or worktree"};
  auto project = engine::projects::load_project_by_id(server.app->projects_dir, worktree->project_id);
  if (!project) return unexpected(workspace);
  std::vector<std::filesystem::path> candidates;
  if (!project->repo_path.empty()) candidates.emplace_back(project->repo_path);
  if (auto listed = engine::worktrees::list_worktrees(project->repo_path)) {
    for (const auto& entry : *listed) candidates.emplace_back(entry.path);
  }
  bool is_workspace = false;
  for (const auto& candidate : candidates) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(candidate, error);
    if (!error && canonical == worktree->canonical) is_workspace = true;
  }
  if (!is_workspace) return unexpected(workspace);
  auto resolved = resolve_agent_path(body->path, worktree->working_directory, worktree->canonical);
  if (!resolved) return unexpected(std::move(resolved.error()));
  const std::string absolute = core::to_utf8_lossy(resolved->first.native());
  (void)server.app->events.send(
      EditorOpenRequested{absolute, core::to_utf8_lossy(worktree->canonical.native()),
                          core::to_utf8_lossy(resolved->second.native()), worktree->session_id,
                          worktree->working_directory, body->line, body->column});
  auto optional = [](const std::optional<std::uint32_t>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  return nlohmann::json{{"path", absolute},
                        {"line", optional(body->line)},
                        {"column", optional(body->column)},
                        {"requested", true}};
}

Value breakpoints(const ServerContext& server, const core::Uuid& session, std::string_view body_text) {
  auto body = read_strict<BreakpointsRequest>(body_text, {"path", "lines", "action"});
  if (!body) return unexpected(std::move(body.error()));
  if (body->action != "set" && body->action != "clear")
    return unexpected(validation(R"(action must be "set" or "clear")"));
  if (body->lines.empty() || body->lines.size() > kMaxBreakpointLines) {
    return unexpected(validation(fmt::format("lines must name between 1 and {} lines", kMaxBreakpointLines)));
  }
  for (auto line : body->lines) {
    if (line < 1) return unexpected(validation("lines are 1-based and must be at least 1"));
  }
  if (auto service = debug_service_or_unavailable(server); !service)
    return unexpected(std::move(service.error()));
  auto worktree = resolve_caller_worktree(server, session);
  if (!worktree) return unexpected(std::move(worktree.error()));
  auto resolved = resolve_agent_path(body->path, worktree->working_directory, worktree->canonical);
  if (!resolved) return unexpected(std::move(resolved.error()));
  auto lines = body->lines;
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  const std::string absolute = core::to_utf8_lossy(resolved->first.native());
  (void)server.app->events.send(DebugBreakpointsRequested{absolute, lines, body->action});
  return nlohmann::json{{"path", absolute}, {"lines", lines}, {"action", body->action}, {"requested", true}};
}

// The launch file's text, none when there is no file, or the refusal.
Result<std::optional<std::string>, IdeRouteError> read_launch_file_guarded(
    const std::filesystem::path& root) {
  constexpr std::string_view kName = ".tavrin/launch.json";
  auto opened = open_beneath(root, std::filesystem::path(".tavrin") / "launch.json");
  if (!opened) {
    if (opened.error().kind == AgentFileError::Kind::NotFound) return std::optional<std::string>{};
    return unexpected(agent_file_error_reply(opened.error(), kName));
  }
  if (opened->metadata.st_nlink > 1) {
    return unexpected(
        IdeRouteError{403, "path_not_allowed",
                      fmt::format("{} is hard-linked; agent tools read only unlinked files", kName)});
  }
  const IdeRouteError too_large{422, "invalid_launch_json",
                                fmt::format("{} is larger than {} bytes", kName, kMaxLaunchFileBytes)};
  if (static_cast<std::uint64_t>(opened->metadata.st_size) > kMaxLaunchFileBytes)
    return unexpected(too_large);
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxLaunchFileBytes) {
    const auto n = ::read(opened->fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return unexpected(
          IdeRouteError{400, "path_unreadable", fmt::format("{}: {}", kName, core::os_error_text(errno))});
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > kMaxLaunchFileBytes) return unexpected(too_large);
  if (!core::is_valid_utf8(text)) {
    return unexpected(IdeRouteError{422, "invalid_launch_json", fmt::format("{} is not UTF-8", kName)});
  }
  return std::optional<std::string>{std::move(text)};
}

Value configurations(const ServerContext& server, const core::Uuid& session, std::string_view body_text) {
  if (auto body = read_strict<EmptyRequest>(body_text, {}); !body) return unexpected(std::move(body.error()));
  auto worktree = resolve_caller_worktree(server, session);
  if (!worktree) return unexpected(std::move(worktree.error()));
  auto text = read_launch_file_guarded(worktree->canonical);
  if (!text) return unexpected(std::move(text.error()));
  const std::string file =
      (std::filesystem::path(worktree->working_directory) / ".tavrin" / "launch.json").string();
  if (!*text)
    return nlohmann::json{{"file", file}, {"exists", false}, {"configurations", nlohmann::json::array()}};
  if (!server.host.launch_configs) {
    return unexpected(IdeRouteError{501, "not_available",
                                    "reading launch configurations is not available on this host yet"});
  }
  auto configs = server.host.launch_configs->read_configurations(**text);
  if (!configs) return unexpected(IdeRouteError{422, "invalid_launch_json", configs.error()});
  return nlohmann::json{{"file", file}, {"exists", true}, {"configurations", configs->get()}};
}

// ---- debugger reads ----

nlohmann::json summary_json(const debug::DebugSessionSummary& summary) {
  nlohmann::json out{{"sessionId", summary.session_id},
                     {"name", summary.name},
                     {"adapterType", summary.adapter_type},
                     {"workspaceRoot", summary.workspace_root},
                     {"state", summary.state}};
  if (summary.stopped_thread_id) out["stoppedThreadId"] = *summary.stopped_thread_id;
  if (summary.stop_reason)
    out["stopReason"] = {{"kind", summary.stop_reason->kind}, {"raw", summary.stop_reason->raw}};
  if (summary.stop_description) out["stopDescription"] = *summary.stop_description;
  return out;
}

nlohmann::json variable_json(const debug::DebugVariable& variable) {
  nlohmann::json out{{"name", variable.name}, {"value", variable.value}};
  if (variable.type_name) out["typeName"] = *variable.type_name;
  if (variable.variables_reference) out["variablesReference"] = *variable.variables_reference;
  return out;
}

IdeRouteError debug_error_reply(const debug::DebugError& error, std::string_view session_id) {
  if (error.session_not_found) {
    return {
        404, "debug_session_not_found",
        fmt::format("no live debug session {} in this session's worktree; list them with tv_debug_sessions",
                    session_id)};
  }
  return {502, "debug_request_failed", error.message};
}

std::vector<debug::DebugSessionSummary> sessions_in_worktree(debug::DebugService& service,
                                                             const std::filesystem::path& canonical_dir) {
  auto summaries = service.listable_summaries();
  std::sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.name, a.session_id) < std::tie(b.name, b.session_id);
  });
  std::vector<debug::DebugSessionSummary> kept;
  for (auto& summary : summaries) {
    std::error_code error;
    auto root = std::filesystem::canonical(summary.workspace_root, error);
    if (!error && is_within(root, canonical_dir)) kept.push_back(std::move(summary));
  }
  return kept;
}

Result<debug::DebugSessionSummary, IdeRouteError> find_caller_debug_session(
    debug::DebugService& service, const std::filesystem::path& canonical_dir, const std::string& session_id) {
  for (auto& summary : sessions_in_worktree(service, canonical_dir)) {
    if (summary.session_id == session_id) return std::move(summary);
  }
  return unexpected(debug_error_reply(debug::DebugError{true, {}}, session_id));
}

Value debug_sessions(const ServerContext& server, const core::Uuid& session, std::string_view body_text) {
  if (auto body = read_strict<EmptyRequest>(body_text, {}); !body) return unexpected(std::move(body.error()));
  auto service = debug_service_or_unavailable(server);
  if (!service) return unexpected(std::move(service.error()));
  auto worktree = resolve_caller_worktree(server, session);
  if (!worktree) return unexpected(std::move(worktree.error()));
  nlohmann::json sessions = nlohmann::json::array();
  for (const auto& summary : sessions_in_worktree(**service, worktree->canonical))
    sessions.push_back(summary_json(summary));
  return nlohmann::json{{"sessions", sessions}};
}

Value debug_stack(const ServerContext& server, const core::Uuid& session, std::string_view body_text) {
  auto body = read_strict<StackRequest>(body_text, {"session_id", "thread_id"});
  if (!body) return unexpected(std::move(body.error()));
  auto service = debug_service_or_unavailable(server);
  if (!service) return unexpected(std::move(service.error()));
  auto worktree = resolve_caller_worktree(server, session);
  if (!worktree) return unexpected(std::move(worktree.error()));
  auto summary = find_caller_debug_session(**service, worktree->canonical, body->session_id);
  if (!summary) return unexpected(std::move(summary.error()));
  auto threads = (*service)->threads(body->session_id);
  if (!threads) return unexpected(debug_error_reply(threads.error(), body->session_id));
  const auto thread = body->thread_id ? body->thread_id : summary->stopped_thread_id;
  if (!thread) {
    return unexpected(IdeRouteError{
        409, "debug_session_running",
        "the session is not paused, so it has no stack to read; pass thread_id to read one thread anyway"});
  }
  auto frames = (*service)->stack_trace(body->session_id, *thread);
  if (!frames) return unexpected(debug_error_reply(frames.error(), body->session_id));
  nlohmann::json thread_list = nlohmann::json::array();
  for (const auto& t : *threads) thread_list.push_back({{"id", t.id}, {"name", t.name}});
  nlohmann::json frame_list = nlohmann::json::array();
  for (const auto& frame : *frames) {
    nlohmann::json source = nlohmann::json::object();
    if (frame.source.path) source["path"] = *frame.source.path;
    if (frame.source.source_reference) source["sourceReference"] = *frame.source.source_reference;
    if (frame.source.name) source["name"] = *frame.source.name;
    frame_list.push_back({{"id", frame.id},
                          {"name", frame.name},
                          {"source", source},
                          {"line", frame.line},
                          {"column", frame.column}});
  }
  return nlohmann::json{{"session", summary_json(*summary)},
                        {"threads", thread_list},
                        {"threadId", *thread},
                        {"frames", frame_list}};
}

Value debug_variables(const ServerContext& server, const core::Uuid& session, std::string_view body_text) {
  auto body = read_strict<VariablesRequest>(body_text, {"session_id", "frame_id", "variables_reference"});
  if (!body) return unexpected(std::move(body.error()));
  auto service = debug_service_or_unavailable(server);
  if (!service) return unexpected(std::move(service.error()));
  if (body->frame_id.has_value() == body->variables_reference.has_value()) {
    return unexpected(validation(
        "pass exactly one of frame_id (a frame's scopes) or variables_reference (one value's children)"));
  }
  auto worktree = resolve_caller_worktree(server, session);
  if (!worktree) return unexpected(std::move(worktree.error()));
  if (auto found = find_caller_debug_session(**service, worktree->canonical, body->session_id); !found) {
    return unexpected(std::move(found.error()));
  }
  if (body->variables_reference) {
    auto children = (*service)->variables(body->session_id, *body->variables_reference);
    if (!children) return unexpected(debug_error_reply(children.error(), body->session_id));
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < children->size() && i < kMaxChildren; ++i)
      list.push_back(variable_json((*children)[i]));
    return nlohmann::json{{"variablesReference", *body->variables_reference},
                          {"variables", list},
                          {"truncated", children->size() > kMaxChildren}};
  }
  auto scopes = (*service)->scopes(body->session_id, *body->frame_id);
  if (!scopes) return unexpected(debug_error_reply(scopes.error(), body->session_id));
  nlohmann::json scope_list = nlohmann::json::array();
  for (const auto& scope : *scopes) {
    nlohmann::json variables = nullptr;
    if (scope.variables_reference && *scope.variables_reference >= 1 && !scope.expensive) {
      auto children = (*service)->variables(body->session_id, *scope.variables_reference);
      if (!children) return unexpected(debug_error_reply(children.error(), body->session_id));
      variables = nlohmann::json::array();
      for (std::size_t i = 0; i < children->size() && i < kMaxChildren; ++i) {
        variables.push_back(variable_json((*children)[i]));
      }
    }
    scope_list.push_back(
        {{"name", scope.name},
         {"variablesReference",
          scope.variables_reference ? nlohmann::json(*scope.variables_reference) : nlohmann::json(nullptr)},
         {"expensive", scope.expensive},
         {"variables", variables}});
  }
  return nlohmann::json{{"frameId", *body->frame_id}, {"scopes", scope_list}};
}

Value debug_output(const ServerContext& server, const core::Uuid& session, std::string_view body_text) {
  auto body = read_strict<OutputRequest>(body_text, {"session_id", "lines"});
  if (!body) return unexpected(std::move(body.error()));
  auto service = debug_service_or_unavailable(server);
  if (!service) return unexpected(std::move(service.error()));
  const auto lines = body->lines.value_or(kDefaultOutputLines);
  if (lines < 1 || lines > kMaxOutputLines) {
    return unexpected(validation(fmt::format("lines must be between 1 and {}", kMaxOutputLines)));
  }
  auto worktree = resolve_caller_worktree(server, session);
  if (!worktree) return unexpected(std::move(worktree.error()));
  if (auto found = find_caller_debug_session(**service, worktree->canonical, body->session_id); !found) {
    return unexpected(std::move(found.error()));
  }
  auto output = (*service)->output_tail(body->session_id, static_cast<std::size_t>(lines));
  if (!output) return unexpected(debug_error_reply(output.error(), body->session_id));
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& entry : *output) entries.push_back({{"category", entry.category}, {"text", entry.text}});
  return nlohmann::json{{"sessionId", body->session_id}, {"output", entries}};
}

Value dispatch_ide_route(const ServerContext& server, const core::Uuid& session, const RawRequest& request) {
  const auto path = split_method_and_path(request.head).path;
  if (path == "/ide/editor/open") return editor_open(server, session, request.body);
  if (path == "/ide/debug/sessions") return debug_sessions(server, session, request.body);
  if (path == "/ide/debug/configurations") return configurations(server, session, request.body);
  if (path == "/ide/debug/stack") return debug_stack(server, session, request.body);
  if (path == "/ide/debug/variables") return debug_variables(server, session, request.body);
  if (path == "/ide/debug/output") return debug_output(server, session, request.body);
  if (path == "/ide/debug/breakpoints") return breakpoints(server, session, request.body);
  return unexpected(IdeRouteError{404, "not_found", "unknown ide endpoint"});
}

}  // namespace
}  // namespace agent_ide

Reply handle_ide_request(ServerContext& server, const RawRequest& request) {
  auto token = engine::sessions::launch::read_bearer_token(request.head);
  std::optional<engine::sessions::launch::McpCapability> capability;
  if (token) capability = server.capabilities->authenticate(*token);
  if (!capability) {
    if (token && !token->empty() && sessions::launch::constant_time_equals(*token, server.operator_token())) {
      return respond_error(
          403, "session_required",
          "the tv_editor_* and tv_debug_* routes act for a session; the operator token has none");
    }
    return respond_error(
        401, "unauthorized",
        "missing or invalid session credential; the tv_editor_* and tv_debug_* tools present the "
        "calling session's capability token");
  }
  auto value = agent_ide::dispatch_ide_route(server, capability->work_item_id, request);
  if (!value) return respond_error(value.error().status, value.error().code, value.error().message);
  return data_response(*value);
}

}  // namespace tavrin::engine::mcp_http_server
