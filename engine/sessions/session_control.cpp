#include "engine/sessions/session_control.hpp"

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/data_root/audit.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine::sessions {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::session_control";

std::string assistant_text(const std::optional<std::string>& assistant_id) {
  return assistant_id ? *assistant_id : std::string("none");
}

}  // namespace

std::string_view SessionControlError::code() const {
  switch (kind) {
    case Kind::InvalidRequest:
      return "invalid_request";
    case Kind::NotFound:
      return "not_found";
    case Kind::Forbidden:
      return "forbidden";
    case Kind::Conflict:
      return "conflict";
    case Kind::Coded:
      return coded_code;
    case Kind::Internal:
      return "internal";
    case Kind::RetryStartFailed:
      return "retry_start_failed";
  }
  return "internal";
}

std::string SessionControlError::display() const {
  switch (kind) {
    case Kind::InvalidRequest:
      return fmt::format("invalid request: {}", text);
    case Kind::NotFound:
      return fmt::format("not found: {}", text);
    case Kind::Forbidden:
      return fmt::format("forbidden: {}", text);
    case Kind::Conflict:
      return fmt::format("conflict: {}", text);
    case Kind::Coded:
      return text;
    case Kind::Internal:
      return fmt::format("internal: {}", text);
    case Kind::RetryStartFailed:
      return text;
  }
  return text;
}

std::uint16_t SessionControlError::status() const {
  switch (kind) {
    case Kind::InvalidRequest:
      return 400;
    case Kind::NotFound:
      return 404;
    case Kind::Forbidden:
      return 403;
    case Kind::Conflict:
      return 409;
    case Kind::Coded:
      return coded_status;
    case Kind::Internal:
      return 500;
    case Kind::RetryStartFailed:
      return 502;
  }
  return 500;
}

SessionControlOps::SessionControlOps(std::shared_ptr<AppContext> ctx, Registries registries,
                                     StopSession stop_session)
    : ctx_(std::move(ctx)), registries_(std::move(registries)), stop_session_(std::move(stop_session)) {}

Result<void, SessionControlError> SessionControlOps::verify_caller_capability(
    const std::optional<std::string>& token, const engine::sessions::CallerIdentity& caller) const {
  auto verified = registries_.capabilities->verify_caller(token, caller.session_id, caller.assistant_id);
  if (!verified) return unexpected(SessionControlError::forbidden(std::move(verified.error())));
  return {};
}

Result<void, SessionControlError> SessionControlOps::require_regular_session_caller(
    const std::optional<engine::sessions::CallerIdentity>& caller, std::string_view tool_name) const {
  if (!caller) return {};
  if (caller->assistant_id) {
    return unexpected(SessionControlError::forbidden(
        fmt::format("{} is regular-session-only and cannot be called by assistants", tool_name)));
  }
  std::shared_lock lock(ctx_->work_item_cache->mutex);
  auto it = ctx_->work_item_cache->items().find(caller->session_id);
  if (it == ctx_->work_item_cache->items().end()) {
    return unexpected(SessionControlError::not_found("caller session not found in cache"));
  }
  if (std::holds_alternative<core::AssistantKind>(it->second.kind)) {
    return unexpected(SessionControlError::forbidden(
        fmt::format("{} is regular-session-only; caller session is an assistant session", tool_name)));
  }
  return {};
}

Result<std::string, SessionControlError> SessionControlOps::exchange_bootstrap(
    std::string_view bootstrap, const std::optional<std::string>& restart_proof) {
  // Both bootstrap locks are released when `consume` returns; the capability
  // registry is only touched after that.
  auto outcome = registries_.bootstraps->consume(bootstrap, restart_proof);
  auto managed = [&](const core::Uuid& id) {
    return ctx_->process_manager->live_work_item_ids().contains(id);
  };

  if (auto* fresh = std::get_if<engine::sessions::launch::BootstrapConsumeOutcome::Fresh>(&outcome.value)) {
    std::string token = registries_.capabilities->issue(fresh->work_item_id, fresh->assistant_id);
    mcp_config::delete_mcp_spawn_config(
        mcp_config::mcp_spawn_config_path(ctx_->paths->root, fresh->work_item_id.to_string()));
    return token;
  }
  if (auto* restart =
          std::get_if<engine::sessions::launch::BootstrapConsumeOutcome::Restart>(&outcome.value)) {
    log::info(kLogTarget,
              "exchange_bootstrap: authenticated MCP child restart for work_item={} assistant={}; rotating "
              "capability",
              restart->work_item_id.to_string(), assistant_text(restart->assistant_id));
    return registries_.capabilities->issue(restart->work_item_id, restart->assistant_id);
  }
  if (auto* stopped =
          std::get_if<engine::sessions::launch::BootstrapConsumeOutcome::RestartStopped>(&outcome.value)) {
    log::info(kLogTarget,
              "exchange_bootstrap: refused MCP child relaunch for stopped work_item={} assistant={} (restart "
              "proof valid, bootstrap revoked)",
              stopped->work_item_id.to_string(), assistant_text(stopped->assistant_id));
    return unexpected(SessionControlError::forbidden("session stopped"));
  }
  if (auto* replay = std::get_if<engine::sessions::launch::BootstrapConsumeOutcome::Replay>(&outcome.value)) {
    const std::string id = replay->work_item_id.to_string();
    const std::string assistant = assistant_text(replay->assistant_id);
    const std::string_view mode = engine::sessions::launch::restart_proof_mode_name(replay->mode);
    const bool live = managed(replay->work_item_id);
    if (!replay->revoked) {
      registries_.bootstraps->revoke_work_item(replay->work_item_id);
      registries_.capabilities->revoke_work_item(replay->work_item_id);
      log::error(kLogTarget,
                 "exchange_bootstrap: SECURITY ALARM - duplicate exchange against bootstrap for work_item={} "
                 "assistant={}; revoking issued capability and stopping the session (proof={} "
                 "ms_since_consume={} mode={} revoked=false managed_process={})",
                 id, assistant, replay->proof, replay->ms_since_consume, mode, live);
      if (stop_session_) {
        stop_session_(replay->work_item_id);
      } else {
        log::warn(kLogTarget, "stop of work_item={} requested; no session stopper is set", id);
      }
      return unexpected(
          SessionControlError::forbidden("mcp bootstrap was already consumed (race detected); issued "
                                         "capability has been revoked and the session "
                                         "is being stopped"));
    }
    if (replay->mode == engine::sessions::launch::RestartProofMode::Lenient && replay->proof == "absent") {
      log::warn(
          kLogTarget,
          "exchange_bootstrap: refused proofless MCP child relaunch for stopped work_item={} assistant={} "
          "(mode=lenient ms_since_consume={} managed_process={})",
          id, assistant, replay->ms_since_consume, live);
      return unexpected(SessionControlError::forbidden("session stopped"));
    }
    if (replay->already_alarmed) {
      log::warn(
          kLogTarget,
          "exchange_bootstrap: repeated duplicate exchange against already-alarmed bootstrap for "
          "work_item={} "
          "assistant={}; refused (proof={} ms_since_consume={} mode={} revoked=true managed_process={})",
          id, assistant, replay->proof, replay->ms_since_consume, mode, live);
    } else {
      log::error(kLogTarget,
                 "exchange_bootstrap: SECURITY ALARM - duplicate exchange against bootstrap for work_item={} "
                 "assistant={}; refused, the session was already stopped and nothing was granted (proof={} "
                 "ms_since_consume={} mode={} revoked=true managed_process={})",
                 id, assistant, replay->proof, replay->ms_since_consume, mode, live);
      nlohmann::json details = {{"work_item_id", id},
                                {"assistant_id", replay->assistant_id ? nlohmann::json(*replay->assistant_id)
                                                                      : nlohmann::json(nullptr)},
                                {"proof", std::string(replay->proof)},
                                {"ms_since_consume", replay->ms_since_consume},
                                {"mode", std::string(mode)}};
      (void)engine::data_root::append_audit_record(ctx_->paths->audit, "mcp_bootstrap_replay", details);
    }
    return unexpected(SessionControlError::forbidden(
        "mcp bootstrap was already consumed (race detected); the session was already stopped and nothing was "
        "granted"));
  }
  log::warn(kLogTarget,
            "exchange_bootstrap: rejected bootstrap (unknown, revoked, or expired; proof {}presented)",
            restart_proof ? "" : "not ");
  return unexpected(SessionControlError::forbidden("mcp bootstrap unknown, revoked, or expired"));
}

void SessionControlOps::mark_mcp_ready(std::string_view session_id) {
  engine::sessions::launch::mark_mcp_ready(*registries_.ready, session_id);
}

void SessionControlOps::stop_live_process(const core::Uuid& work_item_id) {
  if (!ctx_->process_manager->live_work_item_ids().contains(work_item_id)) return;
  if (stop_session_) {
    stop_session_(work_item_id);
  } else {
    log::warn(kLogTarget, "stop of work_item={} requested; no session stopper is set",
              work_item_id.to_string());
  }
}

std::shared_ptr<SessionControlOps> SessionControlOps::shared_session_handle() {
  return shared_from_this();
}

}  // namespace tavrin::engine::sessions
