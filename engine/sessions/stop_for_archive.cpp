#include "engine/sessions/stop_for_archive.hpp"

#include "adapters/managed_process.hpp"
#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"

namespace tavrin::engine::sessions {

namespace {

struct StopLog {
  std::string_view target;
  std::string_view prefix;
};

void stop_live_process(const core::Uuid& session_id, const SessionDisconnect& disconnect, AppContext& ctx,
                       std::uint8_t reason, const StopLog& where) {
  if (!ctx.process_manager->contains(session_id)) return;
  if (disconnect) {
    if (auto done = disconnect(session_id); !done)
      log::warn(where.target, "{}: disconnect_session failed for {}: {}", where.prefix,
                session_id.to_string(), done.error().display());
  }
  std::shared_ptr<ProcessState> survivor;
  pid_t pid = 0;
  ctx.process_manager->with_registry([&](ProcessRegistry& registry) {
    auto it = registry.processes.find(session_id);
    if (it == registry.processes.end()) return;
    mark_expected_exit(registry, session_id, reason);
    survivor = it->second.state;
    pid = it->second.pid;
  });
  if (!survivor) return;
  log::warn(where.target, "{}: process for {} survived graceful disconnect; killing pid {} directly",
            where.prefix, session_id.to_string(), pid);
  terminate_process_gracefully(*survivor->process);
}

}  // namespace

void mark_expected_exit(ProcessRegistry& registry, const core::Uuid& session_id, std::uint8_t reason) {
  auto it = registry.processes.find(session_id);
  if (it == registry.processes.end()) return;
  registry.record_expected_exit(session_id, it->second.generation, reason);
}

void stop_live_process_for_archive(const SessionStartClaim& claim, const SessionDisconnect& disconnect,
                                   AppContext& ctx, std::uint8_t reason) {
  HeldSessionClaimScope scope(claim.session_id());
  stop_live_process(claim.session_id(), disconnect, ctx, reason,
                    {"tavrin_engine::services::session_control_ops", "stop_live_process_for_archive"});
}

Result<void, ArchiveError> archive_work_item(AppContext& ctx, std::string_view work_item_id,
                                             const SessionDisconnect& disconnect,
                                             const ArchiveCascade& cascade) {
  auto id = core::Uuid::parse(work_item_id);
  if (!id) return unexpected(ArchiveError{"validation_error", "work_item_id", "Invalid UUID format"});
  auto claim = claim_session_start(ctx, *id);
  if (!claim)
    return unexpected(
        ArchiveError{"invalid_state", "starting", "Session is already starting; archive it once it settles"});
  {
    HeldSessionClaimScope scope(*id);
    stop_live_process(*id, disconnect, ctx, kArchiveExitReason,
                      {"tavrin::ipc::commands", "stop_live_session_for_removal"});
  }
  if (!cascade) return {};
  if (auto archived = cascade(*id); !archived)
    return unexpected(ArchiveError{std::string(archived.error().code()), std::string(archived.error().code()),
                                   archived.error().display()});
  return {};
}

namespace {

ChildLiveness default_liveness(AppContext& ctx, const core::Uuid& id) {
  auto entry = ctx.process_manager->get(id);
  if (!entry || entry->retired || !entry->state || !entry->state->process) return {};
  auto exited = entry->state->process->child().try_wait();
  return ChildLiveness{exited && !*exited, false, std::nullopt};
}

}  // namespace

Result<void, std::string> stop_prior_attempt_for_retry(AppContext& ctx, const SessionStartClaim& claim,
                                                       const RetryPlan& plan,
                                                       const RetryStopServices& services) {
  if (!plan.stop_prior) return {};
  HeldSessionClaimScope scope(claim.session_id());
  const std::string prior = plan.prior_id.to_string();
  auto liveness = [&] {
    return services.liveness ? services.liveness(ctx, plan.prior_id) : default_liveness(ctx, plan.prior_id);
  };
  auto loaded = ctx.work_items->load(plan.prior_id);
  if (!loaded) {
    if (loaded.error().kind() != core::CoreError::Kind::WorkItemNotFound)
      return unexpected("reload retry prior " + prior + " before stop: " + loaded.error().display());
    if (liveness().alive)
      return unexpected("retry prior " + prior + " disappeared from storage while its process remained live");
    return {};
  }
  if (services.is_stalled) {
    auto stalled = services.is_stalled(*loaded);
    if (!stalled) return unexpected(std::move(stalled.error()));
    if (!*stalled) return {};
  }
  const std::optional<std::uint64_t> live_generation =
      ctx.process_manager->with_registry([&](ProcessRegistry& registry) -> std::optional<std::uint64_t> {
        auto it = registry.processes.find(plan.prior_id);
        if (it == registry.processes.end()) return std::nullopt;
        return it->second.generation;
      });
  if (live_generation != plan.generation)
    return unexpected("retry prior " + prior + " process generation changed before stop");
  const ChildLiveness now = liveness();
  const bool quiet = !now.last_activity || (plan.activity_at && *plan.activity_at >= *now.last_activity);
  if (!now.alive || now.busy || !quiet) return {};
  if (!services.stop_session) return {};
  auto stopped = services.stop_session(plan.prior_id);
  if (stopped) return {};
  if (stopped.error() == "No active process for this session" && !liveness().alive) return {};
  return unexpected(std::move(stopped.error()));
}

}  // namespace tavrin::engine::sessions
