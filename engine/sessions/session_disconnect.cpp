#include "engine/sessions/session_disconnect.hpp"

#include <algorithm>
#include <csignal>
#include <deque>
#include <thread>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "core/uuid.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/computer_use/computer_use_gate.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/interrupted_session.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";

// The claim of a lifecycle operation, unless the calling operation holds it.
Result<std::optional<SessionStartClaim>, SessionServiceError> claim_unless_held(AppContext& ctx,
                                                                                const core::Uuid& id) {
  if (held_session_claim() == id) return std::optional<SessionStartClaim>{};
  auto claimed = claim_session_start(ctx, id);
  if (!claimed) return unexpected(std::move(claimed.error()));
  return std::optional<SessionStartClaim>(std::move(*claimed));
}

void end_computer_use(AppContext& ctx, const core::Uuid& id) {
  if (ctx.computer_use_gate)
    (void)ctx.computer_use_gate->end_session_grants(id, computer_use::GrantEndReason::SessionEnded);
}

void send_signal(adapters::ManagedProcess& process, int signal) {
  core::Child& child = process.child();
  if (auto sent = child.signal_group(signal);
      !sent && sent.error().kind == core::ProcessError::Kind::NoOwnGroup)
    (void)child.signal(signal);
}

// The output reader of the taken record: the one it was registered with,
// else the one the caller knows of; none when it has ended or is unknown.
std::shared_ptr<engine::sessions::reader::StdoutReader> reader_of_record(const ManagedProcess& record,
                                                                         const core::Uuid& id,
                                                                         const DisconnectHooks& hooks) {
  if (auto reader = record.reader.lock()) return reader;
  return hooks.reader_of ? hooks.reader_of(id) : nullptr;
}

// Takes the close waiter of `correlation` out, if it is still there.
void forget_close_waiter(const std::shared_ptr<engine::sessions::reader::StdoutReader>& reader,
                         const std::string& correlation) {
  if (reader) reader->services().close_waiters->with([&](auto& waiters) { waiters.erase(correlation); });
}

// Asks the agent to close its session where the adapter can. The waiter is
// registered before the request is written, so an answer that comes at once
// finds it; whichever side takes it out first wins.
void close_agent_session(const core::Uuid& id, ManagedProcess& record, DisconnectTimings timings,
                         const std::shared_ptr<engine::sessions::reader::StdoutReader>& reader) {
  adapters::ManagedProcess& process = *record.state->process;
  const std::string correlation = core::Uuid::new_v4().to_string();
  std::optional<core::OneShotReceiver<std::monostate>> answer;
  if (reader) {
    auto [sender, receiver] = core::oneshot<std::monostate>();
    reader->services().close_waiters->with(
        [&](auto& waiters) { waiters.insert_or_assign(correlation, std::move(sender)); });
    answer.emplace(std::move(receiver));
  }
  Result<bool, adapters::AdapterError> closed;
  {
    core::LockGuard io = record.state->lock->lock();
    closed = record.adapter->close_session(process, correlation);
  }
  if (!closed) {
    forget_close_waiter(reader, correlation);
    log::warn(kTarget, "close_session write failed for {}: {}; proceeding to kill", id.to_string(),
              closed.error().display());
    return;
  }
  if (!*closed || !answer) {
    forget_close_waiter(reader, correlation);
    return;
  }
  // Answered, or the waiter dropped: either way the wait is over.
  auto outcome = answer->recv_for(timings.close_answer_wait);
  if (!outcome && outcome.error().kind == core::RecvError::Kind::Timeout) {
    forget_close_waiter(reader, correlation);
    log::warn(kTarget, "session/close timeout for {} (correlation_id={}); proceeding to kill", id.to_string(),
              correlation);
  }
}

// Stops the agent: a close request where the adapter has one, SIGTERM, then
// SIGKILL; a reader that outlives both waits (a descendant of the agent may
// still hold its output open) is aborted and waited for without a limit, so
// nothing of the old process acts on the session after the disconnect.
void stop_process(const core::Uuid& id, ManagedProcess& record, DisconnectTimings timings,
                  const DisconnectHooks& hooks) {
  adapters::ManagedProcess& process = *record.state->process;
  const std::shared_ptr<engine::sessions::reader::StdoutReader> reader = reader_of_record(record, id, hooks);
  if (record.adapter) close_agent_session(id, record, timings, reader);
  send_signal(process, SIGTERM);
  if (wait_for_reader_end(reader, process, timings.term_wait)) return;
  (void)process.child().kill();
  if (wait_for_reader_end(reader, process, timings.kill_wait) || !reader) return;
  log::warn(kTarget, "output reader of {} did not end after SIGKILL; aborting it", id.to_string());
  reader->abort_and_wait();
}

}  // namespace

bool wait_for_reader_end(const std::shared_ptr<engine::sessions::reader::StdoutReader>& reader,
                         adapters::ManagedProcess& process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (reader) {
    while (!reader->finished()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  auto exited = process.child().wait_for(limit);
  return exited && *exited;
}

bool cascade_order_is_less(const core::Uuid& a, std::uint64_t depth_a, const core::Uuid& b,
                           std::uint64_t depth_b) {
  if (depth_a != depth_b) return depth_a > depth_b;
  return a.bytes() < b.bytes();
}

std::vector<core::Uuid> delegation_cascade_order(const engine::work_items::WorkItemCache& cache,
                                                 const core::Uuid& root) {
  // Depth of every id reached; the root is there from the start, at depth 0.
  std::unordered_map<core::Uuid, std::uint64_t> depth;
  depth.emplace(root, 0);
  std::vector<std::pair<core::Uuid, std::uint64_t>> ranked;
  std::deque<std::pair<core::Uuid, std::uint64_t>> queue = {{root, 0}};
  while (!queue.empty()) {
    const auto [parent, d] = queue.front();
    queue.pop_front();
    for (const auto& child : cache.delegated_children(parent)) {
      if (!depth.emplace(child, d + 1).second) {
        log::warn(kTarget,
                  "delegation cascade: cycle or duplicate parent edge detected at work_item {} (parent {}); "
                  "skipping",
                  child.to_string(), parent.to_string());
        continue;
      }
      ranked.emplace_back(child, d + 1);
      queue.emplace_back(child, d + 1);
    }
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return cascade_order_is_less(a.first, a.second, b.first, b.second);
  });
  std::vector<core::Uuid> order;
  order.reserve(ranked.size());
  for (const auto& [id, _] : ranked) order.push_back(id);
  return order;
}

Result<void, SessionServiceError> disconnect_live_process(
    AppContext& ctx, const engine::sessions::launch::McpRegistries& registries, const core::Uuid& id,
    DisconnectTimings timings, const DisconnectHooks& hooks) {
  auto claim = claim_unless_held(ctx, id);
  if (!claim) return unexpected(std::move(claim.error()));
  const std::string id_text = id.to_string();
  if (hooks.sink) hooks.sink->tray_attention();
  // Released last, when the work item's lock is given back.
  computer_use::SessionEndingMark ending =
      computer_use::acquire_session_ending_mark(ctx.computer_use_gate, id);
  engine::sessions::launch::revoke_mcp_registrations(registries, id);
  mcp_config::delete_mcp_spawn_config(mcp_config::mcp_spawn_config_path(ctx.storage_paths().root, id_text));
  end_computer_use(ctx, id);

  std::optional<ManagedProcess> record;
  {
    core::LockGuard item_lock = ctx.work_items->lock_item(id);
    record =
        ctx.process_manager->with_registry([&](ProcessRegistry& registry) -> std::optional<ManagedProcess> {
          auto it = registry.processes.find(id);
          if (it == registry.processes.end()) return std::nullopt;
          ManagedProcess taken = it->second;
          taken.superseded->store(true);
          registry.retire(id, taken.generation);
          return taken;
        });
    auto cancelled = hooks.cancel_pending ? hooks.cancel_pending(id, "host_disconnected", false)
                                          : cancel_pending_prompts_in_log(ctx, id, "host_disconnected");
    if (!cancelled)
      log::warn(kTarget, "cancel_all_pending had partial failures during disconnect: {}", cancelled.error());
  }
  if (record) {
    stop_process(id, *record, timings, hooks);
    // The stopped agent's pid record goes with its entry.
    remove_agent_pid_record(ctx.agent_pids_dir, record->pid);
  }
  record.reset();

  core::LockGuard item_lock = ctx.work_items->lock_item(id);
  auto item = ctx.work_items->load(id);
  if (!item) return unexpected(SessionServiceError::from_core_error(item.error()));
  item->status = core::WorkItemStatus::Stopped;
  const core::AgentBinding* agent = agent_binding(item->kind);
  if (agent && agent->session_path) {
    auto writer = SessionWriter::open(id_text, *agent->session_path, ctx.sequence_manager, ctx.session_log);
    Result<std::size_t, std::string> resolved =
        writer ? resolve_interrupted_session(*writer)
               : Result<std::size_t, std::string>(unexpected(writer.error().display()));
    if (!resolved) {
      log::warn(kTarget, "Failed to resolve interrupted session for {}: {}", id_text, resolved.error());
      if (ctx.session_outlines) ctx.session_outlines->evict(id_text);
    } else if (*resolved > 0) {
      log::info(kTarget, "Resolved {} orphaned messages for {}", *resolved, id_text);
      if (ctx.session_outlines) ctx.session_outlines->evict(id_text);
    }
  }
  std::shared_ptr<assistants::AssistantWakeService> wake = ctx.assistant_wake.get();
  std::optional<assistants::AssistantWakeContext> woken;
  if (wake) woken = wake->note_session_status_change(id);
  ctx.persist_work_item(*item);
  if (wake && woken) wake->on_session_turn_event(*woken);
  if (ctx.dispatcher) (void)ctx.dispatcher->dispatch(WorkItemUpdated{*item});
  if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
  return {};
}

Result<void, SessionServiceError> disconnect_session(
    AppContext& ctx, const engine::sessions::launch::McpRegistries& registries, const core::Uuid& id,
    DisconnectTimings timings, const DisconnectHooks& hooks) {
  auto claim = claim_unless_held(ctx, id);
  if (!claim) return unexpected(std::move(claim.error()));
  HeldSessionClaimScope scope(id);
  computer_use::SessionEndingMark ending =
      computer_use::acquire_session_ending_mark(ctx.computer_use_gate, id);
  end_computer_use(ctx, id);

  // Descendants that are active, or still have a live process, go first,
  // deepest first.
  std::vector<std::pair<core::Uuid, bool>> descendants;  // (id, only when live)
  if (ctx.work_item_cache) {
    std::shared_lock lock(ctx.work_item_cache->mutex);
    for (const auto& child : delegation_cascade_order(*ctx.work_item_cache, id)) {
      const core::WorkItemFull& item = ctx.work_item_cache->items().at(child);
      switch (item.status) {
        case core::WorkItemStatus::Ready:
        case core::WorkItemStatus::Running:
        case core::WorkItemStatus::Waiting:
        case core::WorkItemStatus::Paused:
          descendants.emplace_back(child, false);
          break;
        case core::WorkItemStatus::Stopped:
          descendants.emplace_back(child, item.started_at.has_value());
          break;
        default:
          descendants.emplace_back(child, true);
      }
    }
  }
  std::vector<computer_use::SessionEndingMark> descendant_marks;
  for (const auto& [child, _] : descendants)
    descendant_marks.push_back(computer_use::acquire_session_ending_mark(ctx.computer_use_gate, child));
  for (const auto& [child, _] : descendants) end_computer_use(ctx, child);
  for (const auto& [child, only_live] : descendants) {
    if (only_live && !ctx.process_manager->contains(child)) continue;
    // Each descendant is a lifecycle of its own, under its own claim.
    auto stopped = disconnect_live_process(ctx, registries, child, timings, hooks);
    if (!stopped)
      log::warn(kTarget,
                "delegation cascade: descendant {} stop failed during cascade for target {}: {}; continuing",
                child.to_string(), id.to_string(), stopped.error().display());
  }
  descendant_marks.clear();
  return disconnect_live_process(ctx, registries, id, timings, hooks);
}

}  // namespace tavrin::engine::sessions
