// Clearing a session's context: the agent process ends, the log is emptied
// and a new conversation begins under a raised context generation.
//
// Locks, outermost first: the start claim for the whole clear; the work
// item's lock around the prompt cancellation, then across the final sweep,
// the truncation, the sequence reset and the generation bump (one unit
// against every other read-modify-write of the item), and again for the
// status; the registry's lock only for the removal; the session's digest
// lock for the floor; the relay's read lock for the send.

#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/orchestration/gate_reissue.hpp"
#include "engine/presentation/session_digest_transport.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";

void signal_group(adapters::ManagedProcess& process, int signal) {
  core::Child& child = process.child();
  if (auto sent = child.signal_group(signal);
      !sent && sent.error().kind == core::ProcessError::Kind::NoOwnGroup)
    (void)child.signal(signal);
}

void cancel_or_warn(const CancelPendingPrompts& hook, AppContext& ctx, const core::Uuid& id,
                    std::string_view context) {
  auto cancelled = hook ? hook(id, "stopped", false) : cancel_pending_prompts_in_log(ctx, id, "stopped");
  if (!cancelled)
    log::warn(kTarget, "cancel_all_pending had partial failures during {}: {}", context, cancelled.error());
}

void truncate_log(const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) {
    log::warn(kTarget, "Failed to truncate session JSONL on /clear: {}", core::for_log(std::strerror(errno)));
    return;
  }
  log::info(kTarget, "Truncated session JSONL: {}", core::for_log(path.string()));
}

void send_to_relay(AppContext& ctx, std::string frame) {
  Result<void, std::string> sent = unexpected(std::string("No raw sender available (not connected)"));
  if (ctx.relay_connection) {
    core::LockGuard guard = ctx.relay_connection->lock->read();
    sent = ctx.relay_connection->connection.send_raw(std::move(frame));
  }
  if (!sent) log::warn(kTarget, "Failed to send context_cleared to relay: {}", sent.error());
}

}  // namespace

std::string context_cleared_message(const core::Uuid& session_id, std::uint64_t generation) {
  nlohmann::ordered_json message;
  message["type"] = "context_cleared";
  message["session_id"] = session_id.to_string();
  message["context_generation"] = generation;
  return message.dump();
}

std::optional<std::filesystem::path> SessionService::end_process_for_clear(const core::Uuid& id,
                                                                           launch::SessionEventSink* sink) {
  std::optional<ManagedProcess> taken =
      ctx_->process_manager->with_registry([&](ProcessRegistry& registry) -> std::optional<ManagedProcess> {
        auto it = registry.processes.find(id);
        if (it == registry.processes.end()) return std::nullopt;
        ManagedProcess record = it->second;
        record.retired = true;
        record.superseded->store(true);
        registry.retire(id, record.generation);
        return record;
      });
  if (!taken) return std::nullopt;

  const std::shared_ptr<engine::sessions::reader::StdoutReader> reader = reader_of(*taken, id);
  std::optional<std::filesystem::path> log_path;
  if (reader && reader->services().session_writer) log_path = reader->services().session_writer->log_path();
  {
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    cancel_or_warn(hooks_.cancel_pending, *ctx_, id, "clear");
  }
  if (sink) sink->tray_attention();

  // A taken process is ended through its group, so nothing the agent started
  // outlives the conversation it belonged to.
  adapters::ManagedProcess& process = *taken->state->process;
  signal_group(process, SIGTERM);
  if (!wait_for_reader_end(reader, process, timings_.clear_term_wait)) {
    (void)process.child().kill();
    if (!wait_for_reader_end(reader, process, timings_.clear_kill_wait)) give_up_reader(reader, id);
  }
  remove_agent_pid_record(ctx_->agent_pids_dir, taken->pid);
  return log_path;
}

Result<void, SessionServiceError> SessionService::clear_context(const core::Uuid& id,
                                                                launch::SessionEventSink* sink) {
  const std::string id_text = id.to_string();
  log::info(kTarget, "Handling /clear command for work_item_id={}", id_text);
  auto claim = claim_session_start(*ctx_, id);
  if (!claim)
    return unexpected(
        SessionServiceError::invalid_state("starting", "clear", std::string(kClearWhileStarting)));

  const std::optional<std::filesystem::path> process_log = end_process_for_clear(id, sink);

  std::uint64_t generation = 0;
  {
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    auto loaded = ctx_->work_items->load(id);
    if (!loaded) return unexpected(SessionServiceError::from_core_error(loaded.error()));
    core::WorkItemFull item = std::move(*loaded);
    cancel_or_warn(hooks_.cancel_pending, *ctx_, id, "final clear sweep");

    core::AgentBinding* agent = item.agent();
    std::optional<std::filesystem::path> log_path = process_log;
    if (!log_path && agent && agent->session_path) log_path = std::filesystem::path(*agent->session_path);
    if (log_path) truncate_log(*log_path);
    // The emptied log has nothing to recover: the next row is numbered 1.
    if (ctx_->sequence_manager) ctx_->sequence_manager->reset(id_text);
    if (ctx_->session_outlines) ctx_->session_outlines->evict(id_text);

    if (agent) {
      agent->harness_state.conversation_id.reset();
      std::uint64_t& counter = agent->harness_state.context_generation;
      if (counter < std::numeric_limits<std::uint64_t>::max()) ++counter;
      generation = counter;
      ctx_->persist_work_item(item);
    }
  }

  if (ctx_->digest_transport) {
    core::LockGuard digest_lock = ctx_->digest_transport->session_locks().lock_for(id_text)->write();
    ctx_->digest_transport->raise_generation_floor(id_text, generation);
  }
  if (sink) sink->session_cleared(id, generation);
  send_to_relay(*ctx_, context_cleared_message(id, generation));

  {
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    auto loaded = ctx_->work_items->load(id);
    if (!loaded) return unexpected(SessionServiceError::from_core_error(loaded.error()));
    core::WorkItemFull item = std::move(*loaded);
    item.status = core::WorkItemStatus::Stopped;
    std::shared_ptr<assistants::AssistantWakeService> wake = ctx_->assistant_wake.get();
    std::optional<assistants::AssistantWakeContext> woken;
    if (wake) woken = wake->note_session_status_change(id);
    ctx_->persist_work_item(item);
    if (wake && woken) wake->on_session_turn_event(*woken);
    if (ctx_->dispatcher) (void)ctx_->dispatcher->dispatch(WorkItemUpdated{item});
    if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
  }

  orchestration::reissue_gate_questions(*ctx_, id, generation);
  return {};
}

}  // namespace tavrin::engine::sessions
