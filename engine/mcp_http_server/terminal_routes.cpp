// POST /terminals/...: the HTTP face of this host's terminals for agents
// (list, read, write, close, create). Every request names its calling session
// and proves it with that session's capability token; the terminals
// themselves belong to the host's terminal operations.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/terminal/terminal_ops.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_http_server";
constexpr std::size_t kReadTailBytes = 65536;
constexpr std::size_t kMaxWriteBytes = 262144;

using terminal::HostRootScope;
using terminal::ProjectScope;
using terminal::TerminalScope;

struct TerminalListBody {
  std::optional<engine::sessions::CallerIdentity> caller;
  std::optional<std::string> project_id;

  static constexpr std::string_view record_name = "TerminalListBody";
  static void fields(auto& f, auto& self) {
    f.field("caller", self.caller);
    f.field("project_id", self.project_id);
  }
};

struct TerminalIdBody {
  std::optional<engine::sessions::CallerIdentity> caller;
  std::string terminal_id;
  std::optional<std::string> project_id;

  static constexpr std::string_view record_name = "TerminalIdBody";
  static void fields(auto& f, auto& self) {
    f.field("caller", self.caller);
    f.field("terminal_id", self.terminal_id);
    f.field("project_id", self.project_id);
  }
};

struct TerminalWriteBody {
  std::optional<engine::sessions::CallerIdentity> caller;
  std::string terminal_id;
  std::string data_base64;
  std::optional<std::string> project_id;

  static constexpr std::string_view record_name = "TerminalWriteBody";
  static void fields(auto& f, auto& self) {
    f.field("caller", self.caller);
    f.field("terminal_id", self.terminal_id);
    f.field("data_base64", self.data_base64);
    f.field("project_id", self.project_id);
  }
};

struct TerminalCreateBody {
  std::optional<engine::sessions::CallerIdentity> caller;
  std::optional<std::string> project_id;
  std::optional<std::string> cwd;
  std::optional<std::string> shell;
  std::optional<std::string> title;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;

  static constexpr std::string_view record_name = "TerminalCreateBody";
  static void fields(auto& f, auto& self) {
    f.field("caller", self.caller);
    f.field("project_id", self.project_id);
    f.field("cwd", self.cwd);
    f.field("shell", self.shell);
    f.field("title", self.title);
    f.field("cols", self.cols);
    f.field("rows", self.rows);
  }
};

Result<TerminalScope, Reply> terminal_scope_from_project_id(const std::optional<std::string>& project_id) {
  if (!project_id) return TerminalScope{HostRootScope{}};
  auto trimmed = core::trim(*project_id);
  if (trimmed.empty()) return TerminalScope{HostRootScope{}};
  auto id = core::Uuid::parse(trimmed);
  if (!id)
    return unexpected(respond_error(400, "invalid_request", fmt::format("invalid project_id: {}", trimmed)));
  return TerminalScope{ProjectScope{*id}};
}

Result<std::shared_ptr<terminal::TerminalOps>, Reply> published_terminal_ops(const ServerContext& server) {
  auto ops = server.published_terminal_ops();
  if (!ops) {
    return unexpected(respond_error(503, "terminal_not_ready",
                                    "terminal operations are not published on this host yet; retry shortly"));
  }
  return ops;
}

Reply terminal_error(const std::string& text) {
  if (text.starts_with("Terminal not found")) return respond_error(404, "not_found", text);
  return respond_error(500, "terminal_error", text);
}

// (project id text, host id text) of a scope.
std::pair<std::optional<std::string>, std::optional<std::string>> terminal_scope_ids(
    const TerminalScope& scope, const std::string& host_id) {
  if (const auto* project = std::get_if<ProjectScope>(&scope)) {
    return {project->project_id.to_string(), std::nullopt};
  }
  return {std::nullopt, host_id};
}

std::string scope_host_id(const ServerContext& server, const TerminalScope& scope) {
  return std::holds_alternative<HostRootScope>(scope) ? relay_host_id(server) : std::string();
}

// The common path's steps 3 to 7: body, debug line, caller, capability, scope.
template <class Body>
struct Parsed {
  Body body;
  TerminalScope scope;
};

template <class Body, class LogLine>
Result<Parsed<Body>, Reply> parse_common(const ServerContext& server, const RawRequest& request,
                                         const std::optional<std::string>& token, LogLine&& log_line) {
  auto body = core::read_json<Body>(request.body);
  if (!body) return unexpected(respond_error(400, "invalid_request", body.error().display()));
  log_line(*body);
  if (auto caller = require_verified_caller(server, body->caller, token); !caller) {
    return unexpected(std::move(caller.error()));
  }
  auto scope = terminal_scope_from_project_id(body->project_id);
  if (!scope) return unexpected(std::move(scope.error()));
  return Parsed<Body>{std::move(*body), std::move(*scope)};
}

Reply list_route(const ServerContext& server, const RawRequest& request,
                 const std::optional<std::string>& token) {
  auto parsed = parse_common<TerminalListBody>(server, request, token, [](const TerminalListBody& body) {
    log::debug(kLogTarget, "[mcp-http] terminals/list project_id={}",
               core::for_log(core::optional_text(body.project_id)));
  });
  if (!parsed) return std::move(parsed.error());
  auto ops = published_terminal_ops(server);
  if (!ops) return std::move(ops.error());
  return data_response((*ops)->list(parsed->scope).get());
}

Reply read_route(const ServerContext& server, const RawRequest& request,
                 const std::optional<std::string>& token) {
  auto parsed = parse_common<TerminalIdBody>(server, request, token, [](const TerminalIdBody& body) {
    log::debug(kLogTarget, "[mcp-http] terminals/read terminal_id={} project_id={}",
               core::for_log(body.terminal_id), core::for_log(core::optional_text(body.project_id)));
  });
  if (!parsed) return std::move(parsed.error());
  auto ops = published_terminal_ops(server);
  if (!ops) return std::move(ops.error());
  auto snapshot = (*ops)->replay_snapshot(parsed->scope, parsed->body.terminal_id);
  if (!snapshot) return terminal_error(snapshot.error());
  const bool truncated = snapshot->bytes.size() > kReadTailBytes;
  std::string_view tail = snapshot->bytes;
  if (truncated) tail.remove_prefix(tail.size() - kReadTailBytes);
  return data_response(nlohmann::json{
      {"data_base64", core::base64_encode(tail)}, {"seq", snapshot->seq}, {"truncated", truncated}});
}

Reply write_route(const ServerContext& server, const RawRequest& request,
                  const std::optional<std::string>& token) {
  auto parsed = parse_common<TerminalWriteBody>(server, request, token, [](const TerminalWriteBody& body) {
    log::debug(kLogTarget, "[mcp-http] terminals/write terminal_id={} project_id={}",
               core::for_log(body.terminal_id), core::for_log(core::optional_text(body.project_id)));
  });
  if (!parsed) return std::move(parsed.error());
  auto bytes = core::base64_decode(parsed->body.data_base64);
  if (!bytes)
    return respond_error(400, "invalid_request",
                         fmt::format("invalid base64 data: {}", bytes.error().message));
  if (bytes->size() > kMaxWriteBytes) {
    return respond_error(400, "invalid_request", fmt::format("payload exceeds {} bytes", kMaxWriteBytes));
  }
  auto ops = published_terminal_ops(server);
  if (!ops) return std::move(ops.error());
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = (*ops)->write(parsed->scope, parsed->body.terminal_id, data); !written) {
    return terminal_error(written.error());
  }
  return data_response(nlohmann::json{{"written", bytes->size()}});
}

Reply close_route(ServerContext& server, const RawRequest& request, const std::optional<std::string>& token) {
  auto parsed = parse_common<TerminalIdBody>(server, request, token, [](const TerminalIdBody& body) {
    log::debug(kLogTarget, "[mcp-http] terminals/close terminal_id={} project_id={}",
               core::for_log(body.terminal_id), core::for_log(core::optional_text(body.project_id)));
  });
  if (!parsed) return std::move(parsed.error());
  auto ops = published_terminal_ops(server);
  if (!ops) return std::move(ops.error());
  auto closed = (*ops)->close(parsed->scope, parsed->body.terminal_id);
  if (!closed) return terminal_error(closed.error());

  auto [project_id, host_id] = terminal_scope_ids(parsed->scope, scope_host_id(server, parsed->scope));
  (void)server.app->events.send(TerminalExitedNotice{parsed->body.terminal_id, project_id, host_id, *closed});
  nlohmann::ordered_json frame;
  frame["type"] = "terminal_exited";
  if (project_id) frame["project_id"] = *project_id;
  if (host_id) frame["host_id"] = *host_id;
  frame["terminal_id"] = parsed->body.terminal_id;
  if (*closed) frame["exit_code"] = **closed;
  send_relay_notice(server, "terminal_exited", frame);
  return data_response(
      nlohmann::json{{"exit_code", *closed ? nlohmann::json(**closed) : nlohmann::json(nullptr)}});
}

// The canonical form of a path when it can be resolved, else the path as given.
std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

Reply create_route(ServerContext& server, const RawRequest& request,
                   const std::optional<std::string>& token) {
  auto parsed = parse_common<TerminalCreateBody>(server, request, token, [](const TerminalCreateBody& body) {
    log::debug(kLogTarget, "[mcp-http] terminals/create project_id={}",
               core::for_log(core::optional_text(body.project_id)));
  });
  if (!parsed) return std::move(parsed.error());
  const auto& body = parsed->body;
  const TerminalScope& scope = parsed->scope;

  const std::uint16_t cols = body.cols.value_or(120);
  const std::uint16_t rows = body.rows.value_or(30);
  if (cols < 20 || cols > 1000)
    return respond_error(400, "invalid_request", "cols must be between 20 and 1000");
  if (rows < 4 || rows > 300) return respond_error(400, "invalid_request", "rows must be between 4 and 300");

  std::optional<std::string> cwd;
  if (body.cwd && !core::trim(*body.cwd).empty()) {
    const auto* project = std::get_if<ProjectScope>(&scope);
    if (!project) {
      return respond_error(400, "invalid_request",
                           "cwd requires project_id; host-scoped terminals start in the host home directory");
    }
    auto repo = resolve_project_repo_path(server, project->project_id.to_string());
    if (!repo) return std::move(repo.error());
    std::vector<std::filesystem::path> roots{canonical_or_given(*repo)};
    if (auto worktrees = engine::worktrees::list_worktrees(*repo)) {
      for (const auto& worktree : *worktrees) roots.push_back(canonical_or_given(worktree.path));
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(std::filesystem::path(core::trim(*body.cwd)), error);
    constexpr std::string_view kInvalidCwd = "cwd must be within a known worktree for this project";
    if (error) return respond_error(400, "invalid_cwd", kInvalidCwd);
    bool inside = false;
    for (const auto& root : roots) inside = inside || is_within(canonical, root);
    if (!inside) {
      log::warn(kLogTarget, "terminal_create: cwd {} is outside project {} worktrees",
                core::for_log(canonical.string()), project->project_id.to_string());
      return respond_error(400, "invalid_cwd", kInvalidCwd);
    }
    cwd = canonical.string();
  }

  auto ops = published_terminal_ops(server);
  if (!ops) return std::move(ops.error());
  const std::string terminal_id = core::Uuid::new_v4().to_string();
  terminal::CreateTerminal create;
  create.terminal_id = terminal_id;
  create.scope = scope;
  create.cols = cols;
  create.rows = rows;
  create.shell = body.shell;
  create.cwd = cwd;
  auto created = (*ops)->create(create);
  if (!created) return terminal_error(created.error());

  std::optional<std::string> title;
  std::optional<std::string> title_error;
  if (body.title && !core::trim(*body.title).empty()) {
    const std::string trimmed(core::trim(*body.title));
    if (auto renamed = (*ops)->rename(scope, terminal_id, trimmed); renamed) {
      title = trimmed;
    } else {
      log::warn(kLogTarget, "terminal_create: failed to apply title to {}: {}", terminal_id,
                core::for_log(renamed.error()));
      title_error = renamed.error();
    }
  }

  auto [project_id, host_id] = terminal_scope_ids(scope, scope_host_id(server, scope));
  nlohmann::json notice = {
      {"terminal_id", terminal_id}, {"shell", created->shell}, {"pid", created->pid}, {"cwd", created->cwd}};
  if (title) notice["title"] = *title;
  if (project_id) notice["project_id"] = *project_id;
  if (host_id) notice["host_id"] = *host_id;
  (void)server.app->events.send(TerminalCreatedNotice{std::move(notice)});

  // The working directory only travels sealed; without the organisation
  // key the frame goes without it.
  log::warn(kLogTarget, "terminal cwd envelope omitted for {}: encryption failed: {}", terminal_id,
            "the organisation key is not available");
  nlohmann::ordered_json frame;
  frame["type"] = "terminal_created";
  if (project_id) frame["project_id"] = *project_id;
  if (host_id) frame["host_id"] = *host_id;
  frame["terminal_id"] = terminal_id;
  frame["shell"] = created->shell;
  frame["pid"] = created->pid;
  if (title) frame["title"] = *title;
  frame["encrypted"] = false;
  send_relay_notice(server, "terminal_created", frame);

  nlohmann::json reply = {{"terminal_id", terminal_id},
                          {"shell", created->shell},
                          {"pid", created->pid},
                          {"cwd", created->cwd},
                          {"cols", cols},
                          {"rows", rows}};
  if (title_error) reply["title_error"] = *title_error;
  return data_response(reply);
}

}  // namespace

Reply handle_terminal_routes(ServerContext& server, const RawRequest& request) {
  const std::string_view head = request.head;
  const auto token = engine::sessions::launch::read_bearer_token(head);
  if (head.starts_with("POST /terminals/list")) return list_route(server, request, token);
  if (head.starts_with("POST /terminals/create")) return create_route(server, request, token);
  if (head.starts_with("POST /terminals/write")) return write_route(server, request, token);
  if (head.starts_with("POST /terminals/read")) return read_route(server, request, token);
  if (head.starts_with("POST /terminals/close")) return close_route(server, request, token);
  return respond_error(404, "not_found", "unknown terminals sub-route");
}

}  // namespace tavrin::engine::mcp_http_server
