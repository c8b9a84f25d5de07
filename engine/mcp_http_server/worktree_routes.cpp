// POST /worktrees/...: agents list a project's git worktrees (also on another
// host), create one, and remove one. Removal is fenced under the engine-wide
// worktree lifecycle lock: sessions being created there refuse it, sessions
// rooted there are archived first, and afterwards the directory must be gone
// with nothing newly rooted in it.

#include <algorithm>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "core/canonical_path.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/delegation/delegation.hpp"
#include "engine/git/validation.hpp"
#include "engine/host/telemetry_service.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::mcp_http_server";

struct WorktreeListBody {
  std::string project_id;
  std::optional<std::string> host_id;
  std::optional<engine::sessions::CallerIdentity> caller;

  static constexpr std::string_view record_name = "WorktreeListBody";
  static void fields(auto& f, auto& self) {
    f.field("project_id", self.project_id);
    f.field("host_id", self.host_id);
    f.field("caller", self.caller);
  }
};

struct WorktreeCreateBody {
  std::string project_id;
  std::optional<std::string> branch;
  std::optional<std::string> base_ref;
  std::optional<engine::sessions::CallerIdentity> caller;

  static constexpr std::string_view record_name = "WorktreeCreateBody";
  static void fields(auto& f, auto& self) {
    f.field("project_id", self.project_id);
    f.field("branch", self.branch);
    f.field("base_ref", self.base_ref);
    f.field("caller", self.caller);
  }
};

struct WorktreeRemoveBody {
  std::string project_id;
  std::string worktree_path;
  bool force = false;
  bool delete_branch = false;
  std::optional<engine::sessions::CallerIdentity> caller;

  static constexpr std::string_view record_name = "WorktreeRemoveBody";
  static void fields(auto& f, auto& self) {
    f.field("project_id", self.project_id);
    f.field("worktree_path", self.worktree_path);
    f.defaulted("force", self.force);
    f.defaulted("delete_branch", self.delete_branch);
    f.field("caller", self.caller);
  }
};

template <class Body>
Result<std::pair<Body, engine::sessions::CallerIdentity>, Reply> parse_common(const ServerContext& server,
                                                                              const RawRequest& request,
                                                                              std::string_view route) {
  auto body = core::read_json<Body>(request.body);
  if (!body) return unexpected(respond_error(400, "invalid_request", body.error().display()));
  log::debug(kLogTarget, "[mcp-http] worktrees/{} project_id={}", route, core::for_log(body->project_id));
  auto caller = require_verified_caller(server, body->caller,
                                        engine::sessions::launch::read_bearer_token(request.head));
  if (!caller) return unexpected(std::move(caller.error()));
  return std::pair{std::move(*body), std::move(*caller)};
}

Reply worktree_service_missing() {
  return not_available_response("worktree creation and removal");
}

Reply list_route(ServerContext& server, const RawRequest& request) {
  auto parsed = parse_common<WorktreeListBody>(server, request, "list");
  if (!parsed) return std::move(parsed.error());
  auto& [body, caller] = *parsed;
  auto target = engine::delegation::validate_target_host_id(body.host_id, relay_host_id(server));
  if (!target) return respond_remote_host_error(target.error());
  if (*target == engine::delegation::TargetHost::This) {
    auto repo = resolve_project_repo_path(server, body.project_id);
    if (!repo) return std::move(repo.error());
    auto worktrees = engine::worktrees::list_worktrees(*repo);
    if (!worktrees) return respond_error(400, "git_error", worktrees.error());
    nlohmann::json data = nlohmann::json::array();
    for (const auto& info : *worktrees) data.push_back(engine::worktrees::worktree_info_json(info));
    return data_response(data);
  }
  const auto& delegation = server.host.delegation;
  if (!delegation) return respond_remote_host_error(engine::delegation::DelegationError::not_connected());
  auto project = delegation->resolve_remote_project_ref(caller, *body.host_id, body.project_id);
  if (!project) return respond_remote_host_error(project.error());
  const core::JsonValue query(nlohmann::json{{"type", "list_worktrees"}, {"project_id", *project}});
  auto reply = delegation->send_host_query(caller, *body.host_id, query,
                                           "list a project's worktrees for another host");
  if (!reply) return respond_remote_host_error(reply.error());
  auto it = reply->get().find("worktrees");
  return data_response(it != reply->get().end() ? *it : nlohmann::json::array());
}

Reply create_route(ServerContext& server, const RawRequest& request) {
  auto parsed = parse_common<WorktreeCreateBody>(server, request, "create");
  if (!parsed) return std::move(parsed.error());
  auto& body = parsed->first;
  auto repo = resolve_project_repo_path(server, body.project_id);
  if (!repo) return std::move(repo.error());

  std::optional<std::string> branch;
  if (body.branch && !core::trim(*body.branch).empty()) branch = std::string(core::trim(*body.branch));
  const auto& worktrees = server.host.worktrees;
  git::worktrees::WorktreeInfo created;
  if (!branch) {
    if (body.base_ref)
      return respond_error(400, "invalid_request", "base_ref requires a branch; omit both to auto-create");
    if (!worktrees) return worktree_service_missing();
    auto made = worktrees->auto_create_worktree(*repo);
    if (!made) return respond_error(400, "git_error", made.error());
    created = std::move(*made);
  } else {
    auto local = engine::worktrees::list_local_branches(*repo);
    const bool exists = local && std::find(local->begin(), local->end(), *branch) != local->end();
    if (exists && body.base_ref) {
      return respond_error(
          400, "invalid_request",
          fmt::format("base_ref only applies when creating a new branch; {} already exists", *branch));
    }
    // A ref from a request must never be read by git as an option. An empty
    // one means no start point: the new branch starts at HEAD.
    if (body.base_ref && !body.base_ref->empty() && !git::is_safe_user_ref(*body.base_ref)) {
      return respond_error(400, "invalid_request",
                           fmt::format("invalid base_ref: {}", core::rust_debug_string(*body.base_ref)));
    }
    if (auto checked = git::check_branch_name(*branch); !checked) {
      return respond_error(400, "invalid_request", checked.error().display());
    }
    if (!worktrees) return worktree_service_missing();
    auto dir = worktrees->derive_worktree_path(*repo, *branch);
    if (!dir) return respond_error(400, "invalid_request", dir.error());
    auto added = worktrees->add_worktree(*repo, *dir, *branch, body.base_ref, !exists);
    if (!added) return respond_error(400, "git_error", added.error());
    created = std::move(*added);
  }
  if (const auto& usage = server.host.usage_events)
    usage->capture_event("worktree_created", nlohmann::json{{"source", "agent"}});
  return data_response(engine::worktrees::worktree_info_json(created));
}

struct Fence {
  std::vector<core::Uuid> rooted_sessions;
  std::uint64_t create_intents = 0;
};

Fence worktree_removal_fence(const ServerContext& server, const std::filesystem::path& path) {
  Fence fence;
  fence.create_intents = server.worktree_create_intents->count_for_path(path);
  const auto wanted = core::canonicalize_or_normalize(path);
  {
    std::shared_lock lock(server.app->work_item_cache->mutex);
    for (const auto& [id, item] : server.app->work_item_cache->items()) {
      if (item.archived || item.working_directory.empty()) continue;
      if (core::canonicalize_or_normalize(item.working_directory) == wanted)
        fence.rooted_sessions.push_back(id);
    }
  }
  std::sort(fence.rooted_sessions.begin(), fence.rooted_sessions.end());
  return fence;
}

std::vector<std::string> worktree_path_forms(const std::string& path,
                                             const std::optional<std::string>& extra) {
  std::vector<std::string> forms;
  forms.reserve(3);
  auto add = [&](const std::string& form) {
    if (core::trim(form).empty()) return;
    if (std::find(forms.begin(), forms.end(), form) != forms.end()) return;
    forms.push_back(form);
  };
  add(path);
  if (!core::trim(path).empty()) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (!error && core::is_valid_utf8(canonical.native())) add(canonical.string());
  }
  if (extra) add(*extra);
  return forms;
}

// Archives a session before its worktree goes away.
Result<void, std::string> archive_work_item_record(AppContext& app, const core::Uuid& id,
                                                   std::string_view reason) {
  auto guard = app.work_items->lock_item(id);
  auto item = app.work_items->get(id);
  if (!item) return unexpected(item.error().display());
  item->archived = true;
  item->archived_at = core::now();
  item->archived_reason = std::string(reason);
  if (auto saved = app.work_items->save(*item); !saved) return unexpected(saved.error().display());
  (void)app.take_cached_work_item(id);
  (void)app.dispatcher->dispatch(EngineEvent(WorkItemArchived{id}));
  return {};
}

Reply remove_route(ServerContext& server, const RawRequest& request) {
  auto parsed = parse_common<WorktreeRemoveBody>(server, request, "remove");
  if (!parsed) return std::move(parsed.error());
  auto& body = parsed->first;
  auto repo = resolve_project_repo_path(server, body.project_id);
  if (!repo) return std::move(repo.error());
  auto session_handle = server.session_control->shared_session_handle();

  auto lifecycle = server.worktree_lifecycle_lock->lock();
  auto listed = engine::worktrees::list_worktrees(*repo);
  if (!listed) return respond_error(400, "git_error", listed.error());
  auto entry = engine::worktrees::find_listed_worktree(*listed, body.worktree_path);
  if (!entry) {
    return respond_error(
        404, "not_found",
        fmt::format("{} is not a worktree of project {}", body.worktree_path, body.project_id));
  }
  if (entry->is_main)
    return respond_error(400, "invalid_request", "refusing to remove the project's main worktree");

  const std::string path = entry->path;
  const Fence before = worktree_removal_fence(server, path);
  if (before.create_intents > 0) {
    return respond_error(
        409, "conflict",
        fmt::format("{} session(s) are currently being created in this worktree; wait for creation "
                    "to finish before removing the worktree",
                    before.create_intents));
  }
  const auto path_forms = worktree_path_forms(body.worktree_path, path);
  // Nothing is archived unless the worktree can really be removed afterwards.
  const auto& worktrees = server.host.worktrees;
  if (!worktrees) return worktree_service_missing();

  for (const auto& id : before.rooted_sessions) {
    if (!server.app->claim_starting_session(id)) {
      return respond_error(
          409, "conflict",
          fmt::format("session {} is starting; retry the worktree removal once it settles", id.to_string()));
    }
    session_handle->stop_live_process(id);
    auto archived = archive_work_item_record(*server.app, id, "worktree_removed");
    server.app->release_starting_session(id);
    if (!archived) {
      return respond_error(500, "internal",
                           fmt::format("failed to archive session {} before removing the worktree: {}",
                                       id.to_string(), archived.error()));
    }
  }

  auto removed = worktrees->remove_worktree(*repo, path, body.force, body.delete_branch);
  if (!removed) return respond_error(400, "git_error", removed.error());
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found &&
      !error) {
    return respond_error(
        500, "internal",
        fmt::format("git reported worktree removal success but {} still exists on disk", path));
  }
  const Fence after = worktree_removal_fence(server, path);
  if (!after.rooted_sessions.empty() || after.create_intents > 0) {
    std::vector<std::string> ids;
    for (const auto& id : after.rooted_sessions) ids.push_back(id.to_string());
    return respond_error(
        500, "internal",
        fmt::format("worktree removal safety fence was violated after removing {}: {} cached "
                    "session(s) [{}] and {} create intent(s) are now rooted there",
                    path, ids.size(), fmt::join(ids, ", "), after.create_intents));
  }
  worktrees->schedule_removal_follow_ups(path_forms);
  lifecycle.unlock();
  return data_response(nlohmann::json{
      {"actually_removed", removed->actually_removed},
      {"branch_delete_error", removed->branch_delete_error ? nlohmann::json(*removed->branch_delete_error)
                                                           : nlohmann::json(nullptr)}});
}

}  // namespace

Reply handle_worktree_routes(ServerContext& server, const RawRequest& request) {
  const std::string_view head = request.head;
  if (head.starts_with("POST /worktrees/list")) return list_route(server, request);
  if (head.starts_with("POST /worktrees/create")) return create_route(server, request);
  if (head.starts_with("POST /worktrees/remove")) return remove_route(server, request);
  return respond_error(404, "not_found", "unknown worktrees sub-route");
}

}  // namespace tavrin::engine::mcp_http_server
