#include "cli/daemon/startup_repair.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/sessions/interrupted_session.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon";
constexpr std::string_view kContextTarget = "tavrin_engine::app_context";
constexpr std::string_view kPausedTurnMarker = "tavrin_turn_completed_while_paused";

using core::WorkItemStatus;

// A duration as the engine's summary lines print one: "12.5ms", "1.2s", "830µs".
std::string duration_text(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{}µs", ns / 1e3);
  return fmt::format("{}ns", elapsed.count());
}

// The rows the vanished agent left open, closed through a writer of the log.
Result<std::size_t, std::string> repair_session_log(engine::AppContext& ctx, const core::WorkItemFull& item,
                                                    const std::string& log_path) {
  auto writer = engine::sessions::SessionWriter::open(item.id.to_string(), log_path, ctx.sequence_manager,
                                                      ctx.session_log);
  if (!writer) return unexpected(writer.error().display());
  return engine::sessions::resolve_interrupted_session(*writer);
}

void stop_orphan(engine::AppContext& ctx, core::WorkItemFull item) {
  const auto id = item.id.to_string();
  log::warn(kTarget, "Found orphaned work item, transitioning to Stopped work_item_id={} status={}", id,
            status_display(item.status));
  auto guard = ctx.work_items->lock_item(item.id);
  if (item.status == WorkItemStatus::Paused) {
    if (auto* agent = item.agent()) agent->harness_state.metadata.erase(std::string(kPausedTurnMarker));
  }
  item.status = WorkItemStatus::Stopped;
  if (auto path = item.session_path()) {
    auto resolved = repair_session_log(ctx, item, *path);
    if (!resolved) {
      log::warn(kTarget, "Failed to resolve interrupted session: {} work_item_id={}", resolved.error(), id);
    } else if (*resolved > 0) {
      log::info(kTarget, "Resolved orphaned session messages work_item_id={} resolved={}", id, *resolved);
    }
  }
  (void)ctx.work_items->save(item);
  (void)ctx.set_work_item(std::move(item));
}

}  // namespace

std::string_view status_display(WorkItemStatus status) {
  return core::status_title(status);
}

std::vector<core::WorkItemFull> load_work_items(engine::AppContext& ctx) {
  engine::work_items::WorkItemFilter all;
  all.include_archived = true;
  auto stored = ctx.work_items->list(all);
  if (!stored) {
    log::warn(kTarget, "Failed to load work items: {}", stored.error().display());
    return {};
  }
  for (const auto& item : *stored) {
    if (!item.archived) (void)ctx.set_work_item(item);
  }
  return std::move(*stored);
}

void recover_session_sequences(engine::AppContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::string>> sessions;
  {
    std::shared_lock lock(ctx.work_item_cache->mutex);
    for (const auto& [id, item] : ctx.work_item_cache->items()) {
      auto path = item.session_path();
      if (!path) continue;
      std::error_code error;
      if (!std::filesystem::exists(*path, error) || error) continue;
      sessions.emplace_back(id.to_string(), *path);
    }
  }
  if (sessions.empty()) {
    log::info(kContextTarget, "recover_session_sequences: no sessions to recover");
    return;
  }
  auto stats = ctx.sequence_manager->recover_sessions(sessions);
  log::info(kContextTarget,
            "recover_session_sequences: {} sessions ({} recovered, {} skipped, {} failed) in {}",
            sessions.size(), stats.recovered, stats.skipped, stats.failed,
            duration_text(std::chrono::steady_clock::now() - start));
}

void stop_orphaned_work_items(engine::AppContext& ctx, const std::vector<core::WorkItemFull>& stored) {
  auto visible = ctx.drop_hidden_work_items(stored);
  for (auto status :
       {WorkItemStatus::Running, WorkItemStatus::Ready, WorkItemStatus::Waiting, WorkItemStatus::Paused}) {
    for (const auto& item : visible) {
      if (item.status == status) stop_orphan(ctx, item);
    }
  }
}

void ensure_assistants_dir(const std::filesystem::path& root) {
  const auto dir = root / "assistants";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    log::warn("tavrin_engine::assistant_storage", "Failed to create assistants dir {}: {}", dir.string(),
              core::os_error_text(error.value()));
  }
  log::debug(kTarget, "Assistants directory ensured");
}

}  // namespace tavrin::cli::daemon
