#include "engine/sessions/reader/stdout_reader.hpp"

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/delegation/delegation_reconciliation.hpp"
#include "engine/dispatcher.hpp"
#include "engine/host/telemetry_service.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/interrupted_session.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/codex_stderr_watcher.hpp"
#include "engine/sessions/reader/file_activity.hpp"
#include "engine/sessions/reader/line_channel.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions::reader {

namespace {

constexpr std::string_view kTarget = kReaderLogTarget;

bool is_terminal(core::WorkItemStatus status) {
  return status == core::WorkItemStatus::Stopped || status == core::WorkItemStatus::Completed ||
         status == core::WorkItemStatus::Failed;
}

// Hang-up, interrupt, kill and terminate are how a process is stopped on purpose.
bool is_stop_signal(const std::optional<core::ExitStatus>& status) {
  if (!status || !status->signal) return false;
  const int signal = *status->signal;
  return signal == 1 || signal == 2 || signal == 9 || signal == 15;
}

// Streaming fragments are not worth a log line once the first lines are seen.
bool is_streaming_fragment(std::string_view line) {
  for (std::string_view marker :
       {"stream_event", "/delta", "/textDelta", "/outputDelta", "_delta", "content_block_delta"}) {
    if (line.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point tick,
                                                std::chrono::milliseconds period,
                                                std::chrono::steady_clock::time_point now) {
  // Missed ticks are skipped, not caught up.
  do {
    tick += period;
  } while (tick <= now);
  return tick;
}

// The line task: reads the child's output and hands every line on; the
// channel's end tells the loop that the output ended.
void pump_lines(const std::shared_ptr<adapters::ManagedProcess>& process,
                const std::shared_ptr<std::atomic<std::int64_t>>& last_output_at_ms, const std::string& id,
                LineChannel& lines) {
  while (true) {
    auto line = process->read_line();
    if (!line) {
      log::error(kTarget, "Error reading agent stdout for {}: {}", id, line.error().display());
      break;
    }
    if (!*line) break;
    if (last_output_at_ms) last_output_at_ms->store(core::now_ms());
    if (!core::is_valid_utf8(**line)) {
      log::error(kTarget, "Error reading agent stdout for {}: {}", id, "stream did not contain valid UTF-8");
      break;
    }
    if (!lines.send(std::move(**line))) break;
  }
  lines.close_sending();
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

StdoutReader::StdoutReader(ReaderServices services,
                           std::shared_ptr<orchestration::OrchestrationService> orchestration)
    : services_(std::move(services)),
      orchestration_(std::move(orchestration)),
      id_text_(services_.work_item_id.to_string()) {}

TaskHandle spawn_stdout_reader(StdoutReaderConfig config,
                               std::shared_ptr<orchestration::OrchestrationService> orchestration,
                               ReaderTimings timings) {
  auto reader = std::make_shared<StdoutReader>(config.services, std::move(orchestration));
  auto owned = std::make_shared<StdoutReaderConfig>(std::move(config));
  return SpawnedTask::start(
      [reader, owned, timings](std::stop_token) { reader->run(std::move(*owned), timings); });
}

std::shared_ptr<StdoutReader> StdoutReader::start(
    StdoutReaderConfig config, std::shared_ptr<orchestration::OrchestrationService> orchestration,
    ReaderTimings timings) {
  auto reader = std::make_shared<StdoutReader>(config.services, std::move(orchestration));
  auto owned = std::make_shared<StdoutReaderConfig>(std::move(config));
  SpawnedTask::start([reader, owned, timings](std::stop_token) { reader->run(std::move(*owned), timings); });
  return reader;
}

void StdoutReader::wait_finished() {
  std::unique_lock lock(finished_mutex_);
  finished_cv_.wait(lock, [&] { return finished_; });
}

bool StdoutReader::finished() const {
  std::lock_guard lock(finished_mutex_);
  return finished_;
}

void StdoutReader::abort_and_wait() {
  abort();
  // A context that was never run has nothing to wait for.
  if (started_.load()) wait_finished();
}

void StdoutReader::abort() {
  aborted_.store(true);
  // Wakes a loop waiting for a line; the line task gives up at its next line.
  if (std::shared_ptr<LineChannel> lines = lines_.get()) {
    lines->close_receiving();
    lines->close_sending();
  }
}

// ---- The current reader and the row path ----

bool StdoutReader::is_current_reader() const {
  if (services_.superseded && services_.superseded->load()) return false;
  if (!services_.processes) return false;
  return services_.processes->with_registry([&](ProcessRegistry& registry) {
    return registry.find_current(services_.work_item_id, services_.generation) != nullptr;
  });
}

std::optional<AppendedRow> StdoutReader::write_and_publish_row(core::SessionRow row) {
  stamp_tool_use_family(row, services_.adapter_family);
  if (!services_.session_writer) {
    log::warn(kTarget, "Failed to write message to session file: {}", "no session writer");
    return std::nullopt;
  }
  auto written = services_.session_writer->append(std::move(row));
  if (!written) {
    log::warn(kTarget, "Failed to write message to session file: {}", written.error().display());
    return std::nullopt;
  }
  publish_session_event(SessionEventKind::Message, core::JsonValue(written->row.to_value()));
  return std::move(*written);
}

void StdoutReader::publish_session_event(SessionEventKind kind, core::JsonValue value,
                                         std::optional<std::optional<std::uint64_t>> generation) {
  if (!services_.dispatcher) return;
  EngineEvent event(SessionEvent{kind, services_.work_item_id, std::move(value)});
  if (generation) {
    (void)services_.dispatcher->dispatch_with_generation(*generation, std::move(event));
  } else {
    (void)services_.dispatcher->dispatch(std::move(event));
  }
}

void StdoutReader::publish_work_item(const core::WorkItemFull& item) {
  if (services_.dispatcher) (void)services_.dispatcher->dispatch(WorkItemUpdated{item});
}

void StdoutReader::publish_stored_work_item() {
  if (!services_.work_items) return;
  core::LockGuard lock = services_.work_items->lock_item(services_.work_item_id);
  if (auto item = services_.work_items->load(services_.work_item_id)) publish_work_item(*item);
}

void StdoutReader::persist(const core::WorkItemFull& item) {
  // A failed write is dropped; the cache holds the record all the same.
  if (services_.work_items) (void)services_.work_items->save(item);
  if (services_.work_item_cache) {
    std::unique_lock lock(services_.work_item_cache->mutex);
    services_.work_item_cache->put(item);
  }
}

void StdoutReader::mark_running_on_output() {
  if (!is_current_reader() || !services_.work_items) return;
  if (services_.work_item_cache) {
    std::shared_lock lock(services_.work_item_cache->mutex);
    auto it = services_.work_item_cache->items().find(services_.work_item_id);
    if (it != services_.work_item_cache->items().end() && it->second.status != core::WorkItemStatus::Ready)
      return;
  }
  core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
  std::optional<assistants::AssistantWakeContext> wake;
  if (services_.wake_service)
    wake = services_.wake_service->note_session_status_change(services_.work_item_id);
  auto item = services_.work_items->load(services_.work_item_id);
  if (!item || item->status != core::WorkItemStatus::Ready) return;
  item->status = core::WorkItemStatus::Running;
  item->last_active_at = core::now();
  persist(*item);
  if (wake) services_.wake_service->on_session_turn_event(*wake);
  publish_work_item(*item);
  if (wake) services_.wake_service->spawn_delegation_inbox_wakes(*wake);
}

std::shared_ptr<orchestration::OrchestrationService> StdoutReader::resolve_orchestration_handle(
    std::string_view site) {
  if (orchestration_) return orchestration_;
  if (services_.wake_service) {
    if (auto bound = services_.wake_service->bound_orchestration_handle()) return bound;
  }
  if (!services_.work_items) return nullptr;
  auto item = services_.work_items->get(services_.work_item_id);
  if (!item || !engine::delegation::work_item_delegation_binding(*item)) return nullptr;
  if (is_current_reader())
    log::warn(kTarget, "No orchestration handle bound at {}; settlement skipped for child {}", site,
              id_text_);
  return nullptr;
}

// ---- The event handler ----

void StdoutReader::handle_event(adapters::AdapterEvent event) {
  using E = adapters::AdapterEvent;
  if (services_.on_event) services_.on_event(event);
  std::visit(Overloaded{
                 [&](E::Message& e) { apply_message(std::move(e.row)); },
                 [](E::TextDelta&) {},
                 [&](E::PermissionRequest& e) { handle_permission_request(std::move(e)); },
                 [&](E::QuestionRequest& e) { handle_question_request(std::move(e)); },
                 [&](E::RequestCancelled& e) { handle_request_cancelled(e.request_id); },
                 [&](E::PlanProposed& e) { handle_plan_proposed(std::move(e)); },
                 [&](E::TurnComplete& e) { handle_turn_complete(std::move(e.completion)); },
                 [&](E::TurnStarted& e) { handle_turn_started(e.turn_id); },
                 [&](E::AgentSessionIdentified& e) { persist_state_dual(std::move(e.record)); },
                 [&](E::SlashCommandsDiscovered& e) { handle_slash_commands(e.commands); },
                 [&](E::McpServersStatus& e) { handle_mcp_servers(std::move(e.servers)); },
                 [&](E::ModelsDiscovered& e) { handle_models(std::move(e.models)); },
                 [&](E::CurrentModelUpdated& e) { handle_current_model(std::move(e)); },
                 [&](E::JsonRpcResponse& e) { handle_json_rpc_response(e); },
                 [&](E::ModeStateUpdated& e) { handle_mode_state(std::move(e)); },
                 [&](E::ModeChangeRejected& e) { handle_mode_rejected(std::move(e)); },
                 [&](E::SessionInfoUpdated& e) { session_info_update(std::move(e)); },
                 [&](E::SessionCloseResponse& e) { handle_session_close_response(e); },
                 [&](E::ToolProgress& e) { handle_tool_progress(e); },
                 [&](E::RateLimitsUpdated& e) { handle_rate_limits(std::move(e)); },
                 [&](E::UsageUpdated& e) { handle_usage(std::move(e)); },
                 [](E::Ignored&) {},
             },
             event.value);
}

// ---- The task ----

void StdoutReader::run(StdoutReaderConfig config, const ReaderTimings& timings) {
  struct MarkFinished {
    StdoutReader& reader;
    ~MarkFinished() {
      std::lock_guard lock(reader.finished_mutex_);
      reader.finished_ = true;
      reader.finished_cv_.notify_all();
    }
  } mark_finished{*this};
  started_.store(true);
  if (config.stderr_lines) {
    auto lines = std::make_shared<core::Receiver<std::string>>(std::move(*config.stderr_lines));
    StderrWatch watch{services_.work_item_id, services_.superseded, services_.session_writer,
                      services_.dispatcher};
    // The watcher ends with the channel; its handle is not kept.
    SpawnedTask::start([lines, watch](std::stop_token) { watch_codex_stderr(std::move(*lines), watch); });
  }
  if (!config.registered_rx) {
    log::error(kTarget, "StdoutReaderConfig::registered_rx must be set; lifecycle owns the sender");
    return;
  }
  // The registration is awaited in steps, so that an abort is heard meanwhile.
  std::optional<bool> registered;
  while (!aborted_.load()) {
    auto received = config.registered_rx->recv_for(std::chrono::milliseconds(50));
    if (received) {
      registered = *received;
      break;
    }
    if (received.error().kind != core::RecvError::Kind::Timeout) break;
  }
  if (aborted_.load()) {
    log::warn(kTarget, "Stdout reader aborted for work_item_id={} (gen={})", id_text_, services_.generation);
    return;
  }
  if (!registered) {
    log::warn(kTarget, "Stdout reader aborted before unblock for work_item_id={} (gen={})", id_text_,
              services_.generation);
    abort_start(timings);
    return;
  }
  log::info(kTarget, "Stdout reader unblocked for work_item_id={} (gen={})", id_text_, services_.generation);
  read_lines(timings);
  if (aborted_.load()) {
    log::warn(kTarget, "Stdout reader aborted for work_item_id={} (gen={})", id_text_, services_.generation);
    return;
  }
  on_process_exit(timings);
}

void StdoutReader::abort_start(const ReaderTimings& timings) {
  if (services_.agent_stdin) {
    auto waited = services_.agent_stdin->child().wait_for(timings.child_wait);
    if (waited && *waited) forget_pid_record();
  }
  clear_file_activity();
  remove_own_entry(true);
}

// Only once the child was waited for is it known to be gone, whichever road
// ended it (a stop, a crash, a failed first turn).
void StdoutReader::forget_pid_record() {
  if (services_.agent_stdin)
    (void)remove_agent_pid_record_if_gone(services_.agent_pids_dir, services_.agent_stdin->pid());
}

void StdoutReader::remove_own_entry(bool delete_config) {
  if (!services_.processes) return;
  const bool removed = services_.processes->with_registry([&](ProcessRegistry& registry) {
    const bool gone = registry.remove_if_generation(services_.work_item_id, services_.generation);
    if (gone && delete_config && services_.mcp_spawn_config)
      mcp_config::delete_mcp_spawn_config(*services_.mcp_spawn_config);
    return gone;
  });
  if (removed && delete_config)
    engine::sessions::launch::revoke_mcp_registrations(services_.mcp, services_.work_item_id);
}

void StdoutReader::read_lines(const ReaderTimings& timings) {
  using Clock = std::chrono::steady_clock;
  auto lines = std::make_shared<LineChannel>(timings.line_capacity);
  lines_.set(lines);
  TaskHandle line_task;
  if (services_.agent_stdin) {
    line_task = SpawnedTask::start([process = services_.agent_stdin, last = services_.last_output_at_ms,
                                    id = id_text_,
                                    lines](std::stop_token) { pump_lines(process, last, id, *lines); });
  } else {
    lines->close_sending();
  }

  std::uint64_t line_count = 0;
  std::uint64_t snapshot_len = 0;
  std::uint64_t delta_len = 0;
  const auto period = timings.streaming_period;
  Clock::time_point snapshot_tick = Clock::now();
  Clock::time_point delta_tick = snapshot_tick;
  std::string line;
  while (!aborted_.load()) {
    // A ready line always wins over a timer tick.
    auto ready = lines->try_receive(line);
    if (ready == LineChannel::Received::Line) {
      handle_line(line, line_count);
      continue;
    }
    if (ready == LineChannel::Received::Closed) break;
    const auto now = Clock::now();
    if (now >= snapshot_tick) {
      streaming_tick(snapshot_len, true);
      snapshot_tick = next_tick(snapshot_tick, period, Clock::now());
      continue;
    }
    if (now >= delta_tick) {
      streaming_tick(delta_len, false);
      delta_tick = next_tick(delta_tick, period, Clock::now());
      continue;
    }
    auto arrived = lines->receive(line, std::min(snapshot_tick, delta_tick));
    if (arrived == LineChannel::Received::Line) {
      // A line that arrived with the abort is not handled.
      if (aborted_.load()) break;
      handle_line(line, line_count);
      continue;
    }
    if (arrived == LineChannel::Received::Closed) break;
  }
  lines->close_receiving();

  log::info(kTarget, "Stdout EOF for work_item_id={} after {} lines", id_text_, line_count);
  if (line_task) line_task->abort();
  if (TaskHandle poller = team_inbox_poller_.take()) {
    poller->abort();
    log::debug(kTarget, "Inbox poller aborted for {}", id_text_);
  }
  if (TaskHandle hold = shell_hold_.take()) hold->abort();
  if (!aborted_.load()) flush_streaming_rows();
}

void StdoutReader::handle_line(std::string_view raw, std::uint64_t& line_count) {
  const std::string_view line = core::trim(raw);
  if (line.empty()) return;
  ++line_count;
  if (line_count <= 10) {
    log::info(kTarget, "[stdout {}] line {}: {}", id_text_, line_count, core::truncate_utf8(line, 300));
  } else if (log::enabled(log::Level::Debug, kTarget) && !is_streaming_fragment(line)) {
    log::debug(kTarget, "[stdout {}] line {}: {}", id_text_, line_count, core::truncate_utf8(line, 300));
  }
  if (line.find("TeamCreate") != std::string_view::npos) detect_team_creation(line);
  if (!services_.adapter) return;
  auto events = services_.adapter->parse_line(line);
  if (!events) {
    log::warn(kTarget, "Failed to parse agent output: {}", events.error().display());
    return;
  }
  for (auto& event : *events) handle_event(std::move(event));
}

void StdoutReader::detect_team_creation(std::string_view line) {
  if (team_inbox_poller_.get()) return;
  const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_object()) return;
  bool team = false;
  if (auto tool = value.find("tool_name"); tool != value.end() && *tool == "TeamCreate") team = true;
  if (auto message = value.find("message"); !team && message != value.end() && message->is_object()) {
    auto content = message->find("content");
    if (content != message->end() && content->is_array()) {
      for (const auto& block : *content) {
        if (block.is_object() && block.value("type", nlohmann::json()) == "tool_use" &&
            block.value("name", nlohmann::json()) == "TeamCreate")
          team = true;
      }
    }
  }
  if (!team) return;
  log::info(kTarget, "Detected TeamCreate — starting inbox poller (will discover actual team name)");
  team_inbox_poller_.set(
      engine::delegation::spawn_team_inbox_poller(services_.work_item_id, services_.agent_stdin));
}

void StdoutReader::streaming_tick(std::uint64_t& last_len, bool snapshot) {
  if (!services_.adapter) return;
  auto streamed = services_.adapter->streaming_snapshot();
  if (!streamed) {
    last_len = 0;
    return;
  }
  if (streamed->text.size() == last_len) return;
  last_len = streamed->text.size();
  if (snapshot) mark_running_on_output();
  core::SessionRow row = core::SessionRow::make(core::RowType::Assistant,
                                                core::TextContent{std::move(streamed->text), std::nullopt});
  row.id = std::move(streamed->message_id);
  row.streaming = true;
  publish_session_event(
      snapshot ? SessionEventKind::MessageStreaming : SessionEventKind::MessageStreamingCloud,
      core::JsonValue(row.to_value()));
}

void StdoutReader::flush_streaming_rows() {
  if (!services_.adapter) return;
  for (auto& event : services_.adapter->take_streaming_rows()) {
    auto* message = event.get_if<adapters::AdapterEvent::Message>();
    if (!message) continue;
    core::SessionRow row = std::move(message->row);
    log::debug(kTarget, "Flushed buffered message type={} for {}", core::row_type_name(row.type), id_text_);
    stamp_tool_use_family(row, services_.adapter_family);
    if (!services_.session_writer) continue;
    auto written = services_.session_writer->append(std::move(row));
    if (!written) {
      log::warn(kTarget, "Failed to write flushed message to session file: {}", written.error().display());
      continue;
    }
    publish_session_event(SessionEventKind::Message, core::JsonValue(written->row.to_value()));
  }
}

// ---- Process exit ----

namespace {

bool has_unresolved_native_plan(const core::WorkItemFull& item, const std::string& id) {
  const core::AgentBinding* agent = agent_binding(item.kind);
  if (!agent || !agent->session_path) return false;
  auto prompts = list_unresolved_prompts(*agent->session_path);
  if (!prompts) {
    log::warn(kTarget, "failed to inspect native plan during exit for {}: {}", id, prompts.error());
    return false;
  }
  for (const auto& prompt : *prompts) {
    if (prompt.kind == core::PromptKind::Plan) return true;
  }
  return false;
}

}  // namespace

void StdoutReader::on_process_exit(const ReaderTimings& timings) {
  std::optional<core::ExitStatus> exit_status;
  if (services_.agent_stdin) {
    auto waited = services_.agent_stdin->child().wait_for(timings.child_wait);
    if (!waited) {
      log::warn(kTarget, "child.wait failed: {}", waited.error().display());
    } else if (!*waited) {
      log::warn(kTarget, "child.wait timed out — treating as non-success");
    } else {
      exit_status = **waited;
      forget_pid_record();
    }
  }

  clear_file_activity();
  if (services_.superseded && services_.superseded->load()) {
    if (services_.processes) {
      services_.processes->with_registry([&](ProcessRegistry& registry) {
        (void)registry.remove_if_generation(services_.work_item_id, services_.generation);
      });
    }
    log::info(kTarget, "on_process_exit: superseded fast-path for {} (gen={})", id_text_,
              services_.generation);
    return;
  }

  bool current = false;
  std::optional<std::uint8_t> mark;
  if (services_.processes) {
    services_.processes->with_registry([&](ProcessRegistry& registry) {
      current = registry.find_current(services_.work_item_id, services_.generation) != nullptr;
      mark = registry.take_expected_exit(services_.work_item_id, services_.generation);
    });
  }
  const bool stop_signal = is_stop_signal(exit_status);
  const bool clean = (exit_status && exit_status->code == 0) || stop_signal;
  const bool intentional = mark.has_value() || stop_signal;
  const core::WorkItemStatus default_status =
      mark ? core::WorkItemStatus::Stopped
           : (clean ? core::WorkItemStatus::Stopped : core::WorkItemStatus::Failed);

  if (!current) {
    log::debug(kTarget, "on_process_exit: stale generation for {} (gen={}); skipping status write", id_text_,
               services_.generation);
  } else if (services_.work_items) {
    core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
    auto item = services_.work_items->load(services_.work_item_id);
    if (!item) {
      log::warn(kTarget, "on_process_exit: load failed for {}: {}", id_text_, item.error().display());
    } else if (is_terminal(item->status)) {
      log::debug(kTarget, "on_process_exit: {} already in terminal state {}; skipping {} write", id_text_,
                 core::status_name(item->status), core::status_name(default_status));
    } else {
      core::WorkItemStatus new_status = default_status;
      const bool active =
          item->status == core::WorkItemStatus::Running || item->status == core::WorkItemStatus::Waiting;
      if (intentional && active && !has_unresolved_native_plan(*item, id_text_))
        new_status = core::WorkItemStatus::Interrupted;
      item->status = new_status;
      if (new_status != core::WorkItemStatus::Stopped) item->last_active_at = core::now();
      std::optional<assistants::AssistantWakeContext> wake;
      if (services_.wake_service)
        wake = services_.wake_service->note_session_status_change(services_.work_item_id);

      const bool committed = services_.processes->with_registry([&](ProcessRegistry& registry) {
        if (services_.superseded->load() ||
            !registry.find_current(services_.work_item_id, services_.generation))
          return false;
        const core::AgentBinding* agent = agent_binding(item->kind);
        if (agent && agent->session_path && services_.session_writer) {
          auto resolved = resolve_interrupted_session(*services_.session_writer);
          if (!resolved) {
            log::warn(kTarget, "Failed to resolve interrupted session for {}: {}", id_text_,
                      resolved.error());
            if (services_.session_outlines) services_.session_outlines->evict(id_text_);
          } else if (*resolved > 0) {
            log::info(kTarget, "Resolved {} orphaned messages for {}", *resolved, id_text_);
            if (services_.session_outlines) services_.session_outlines->evict(id_text_);
          }
        }
        persist(*item);
        return true;
      });
      if (!committed) {
        log::debug(kTarget, "on_process_exit: reader became stale before terminal commit for {} (gen={})",
                   id_text_, services_.generation);
      } else {
        if (services_.usage_events) {
          const core::AgentBinding* agent = agent_binding(item->kind);
          nlohmann::json properties = {{"agent", agent ? agent->agent_id : std::string("unknown")},
                                       {"status", core::status_name(new_status)},
                                       {"intentional", intentional}};
          services_.usage_events->capture_event("session_ended", properties);
        }
        if (wake) services_.wake_service->on_session_turn_event(*wake);
        publish_work_item(*item);
        if (wake) services_.wake_service->spawn_delegation_inbox_wakes(*wake);
      }
    }
  }

  engine::delegation::DelegationSettlement settlement;
  settlement.work_item_id = services_.work_item_id;
  settlement.generation = services_.generation;
  settlement.superseded = services_.superseded;
  settlement.orchestration = resolve_orchestration_handle("reader exit");
  settlement.now = core::now();
  if (services_.work_items) {
    if (auto item = services_.work_items->get(services_.work_item_id))
      settlement.work_item = std::move(*item);
  }
  if (auto settled = engine::delegation::maybe_finalize_abandoned_delegation(settlement); !settled)
    log::error(kTarget, "maybe_finalize_abandoned_delegation failed for {} (assistant_root={}): {}", id_text_,
               services_.assistant_root, settled.error());

  remove_own_entry(true);
}

}  // namespace tavrin::engine::sessions::reader
