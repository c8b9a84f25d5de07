#include "engine/sessions/session_service.hpp"

#include <algorithm>
#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/registry.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/cloud/cloud_state_event.hpp"
#include "engine/cloud/pushable_work_items.hpp"
#include "engine/computer_use/computer_use_gate.hpp"
#include "engine/dispatcher.hpp"
#include "engine/engine_event.hpp"
#include "engine/prompts/pending_plan_scan.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/interrupted_session.hpp"
#include "engine/sessions/launch/collaboration_mode.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";

// Published for a session whose values were never recorded.
constexpr std::string_view kDefaultPermissionMode = "default";
constexpr std::string_view kDefaultReasoningEffort = "xhigh";

std::string harness_of_item(AppContext& ctx, const core::Uuid& id) {
  auto item = ctx.work_items->load(id);
  if (!item) return {};
  const core::AgentBinding* agent = agent_binding(item->kind);
  return agent ? agent->agent_id : std::string();
}

adapters::ChangeStrategy strategy_of(const adapters::SharedDescriptor& descriptor, bool model) {
  if (!descriptor) return adapters::ChangeStrategy::None;
  return model ? descriptor->caps.model_change_strategy : descriptor->caps.mode_change_strategy;
}

// Takes the session's live entry out of the registry: its reader learns it
// was replaced and its exit is expected. `update` sees the entry first and
// may keep it in place by returning false.
std::optional<ManagedProcess> take_process(AppContext& ctx, const core::Uuid& id,
                                           const std::function<bool(ManagedProcess&)>& update = {}) {
  return ctx.process_manager->with_registry([&](ProcessRegistry& registry) -> std::optional<ManagedProcess> {
    auto it = registry.processes.find(id);
    if (it == registry.processes.end()) return std::nullopt;
    if (update && !update(it->second)) return std::nullopt;
    ManagedProcess taken = it->second;
    taken.retired = true;
    taken.superseded->store(true);
    registry.retire(id, taken.generation);
    return taken;
  });
}

void send_signal(adapters::ManagedProcess& process, int signal) {
  core::Child& child = process.child();
  if (auto sent = child.signal_group(signal);
      !sent && sent.error().kind == core::ProcessError::Kind::NoOwnGroup)
    (void)child.signal(signal);
}

std::string request_id() {
  return core::Uuid::new_v4().to_string();
}

}  // namespace

struct SessionService::Settings {
  std::string permission_mode;
  std::string reasoning_effort;
  std::optional<std::string> model;
};

void publish_session_settings(AppContext& ctx, const cloud::SessionSettingsSnapshot& snapshot) {
  if (!ctx.relay_connection) return;
  // A session the host does not share is not looked at any further.
  const std::shared_ptr<cloud::PushableWorkItems> published = ctx.published_sessions;
  if (published && !published->contains(snapshot.session_id)) return;
  // The caller's values, completed with what remote clients also show: the
  // stored collaboration mode and status, and the live agent's MCP servers.
  cloud::SessionSettingsSnapshot full = snapshot;
  if (auto id = core::Uuid::parse(snapshot.session_id); id && ctx.process_manager && ctx.work_items) {
    auto servers = ctx.process_manager->with_registry(
        [&](ProcessRegistry& registry) -> std::optional<std::vector<std::pair<std::string, std::string>>> {
          auto it = registry.processes.find(*id);
          if (it == registry.processes.end()) return std::nullopt;
          std::vector<std::pair<std::string, std::string>> states;
          for (const auto& server :
               it->second.slots->mcp_status.get().value_or(std::vector<adapters::McpServerStatus>{}))
            states.emplace_back(server.name, server.status);
          return states;
        });
    full.mcp_servers = std::move(servers);
    if (auto item = ctx.work_items->load(*id)) {
      full.status = std::string(core::status_name(item->status));
      full.collaboration_mode = item->collaboration_mode;
    }
  }
  cloud::send_session_settings_to_relay(published.get(), *ctx.relay_connection, full);
}

Result<void, std::string> cancel_pending_prompts_in_log(AppContext& ctx, const core::Uuid& work_item_id,
                                                        std::string_view reason) {
  auto item = ctx.work_items->load(work_item_id);
  if (!item) return unexpected(item.error().display());
  const core::AgentBinding* agent = agent_binding(item->kind);
  if (!agent || !agent->session_path) return {};
  auto pending = list_unresolved_prompts(*agent->session_path);
  if (!pending) return unexpected(std::move(pending.error()));
  std::optional<SessionWriter> writer;
  for (const auto& prompt : *pending) {
    if (prompt.kind == core::PromptKind::Plan) continue;
    if (!writer) {
      auto opened = SessionWriter::open(work_item_id.to_string(), *agent->session_path, ctx.sequence_manager,
                                        ctx.session_log);
      if (!opened) return unexpected(opened.error().display());
      writer.emplace(std::move(*opened));
    }
    core::PromptResolvedContent resolved;
    resolved.prompt_id = prompt.prompt_id;
    resolved.prompt_kind = prompt.kind;
    resolved.status = core::PromptResolution::Cancelled;
    resolved.cancelled_reason = std::string(reason);
    if (auto appended =
            writer->append(core::SessionRow::make(core::RowType::PromptResolved, std::move(resolved)));
        !appended)
      return unexpected("failed to cancel prompt " + prompt.prompt_id + ": " + appended.error().display());
  }
  return {};
}

SessionService::SessionService(std::shared_ptr<AppContext> ctx, SessionServiceHooks hooks,
                               SessionServiceTimings timings)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), timings_(timings) {}

// ---- Shared steps ----

SessionService::Settings SessionService::live_or_stored_settings(
    const core::Uuid& id, const std::string&, const std::optional<std::string>& model_override,
    bool set_model) {
  std::optional<Settings> live =
      ctx_->process_manager->with_registry([&](ProcessRegistry& registry) -> std::optional<Settings> {
        auto it = registry.processes.find(id);
        if (it == registry.processes.end()) return std::nullopt;
        if (set_model) it->second.model = model_override;
        return Settings{it->second.permission_mode, it->second.reasoning_effort, it->second.model};
      });
  if (live) return *live;
  Settings stored{std::string(kDefaultPermissionMode), std::string(kDefaultReasoningEffort), model_override};
  if (auto item = ctx_->work_items->load(id)) {
    if (item->permission_mode) stored.permission_mode = *item->permission_mode;
    if (item->reasoning_effort) stored.reasoning_effort = *item->reasoning_effort;
    if (!set_model) stored.model = item->current_model;
  }
  return stored;
}

void SessionService::send_window_event(const std::string& id_text, const char* key,
                                       const std::optional<std::string>& value) {
  json payload = {{"sessionId", id_text}, {key, value ? json(*value) : json(nullptr)}};
  ctx_->send_cloud_state(cloud::SessionSettingsChanged{id_text, core::JsonValue(std::move(payload))});
}

void SessionService::publish_work_item(const core::Uuid& id) {
  core::LockGuard lock = ctx_->work_items->lock_item(id);
  if (auto item = ctx_->work_items->load(id); item && ctx_->dispatcher)
    (void)ctx_->dispatcher->dispatch(WorkItemUpdated{std::move(*item)});
}

void SessionService::persist_session_settings(const core::Uuid& id, const ModelChange& model,
                                              const std::optional<std::string>& permission_mode,
                                              const std::optional<std::string>& reasoning_effort) {
  core::LockGuard lock = ctx_->work_items->lock_item(id);
  auto item = ctx_->work_items->load(id);
  if (!item) return;
  if (permission_mode) item->permission_mode = permission_mode;
  if (!model.keep) item->current_model = model.model;
  if (reasoning_effort) item->reasoning_effort = reasoning_effort;
  ctx_->persist_work_item(*item);
}

void SessionService::cancel_pending(const core::Uuid& id, std::string_view reason, bool keep_plan) {
  auto cancelled = hooks_.cancel_pending ? hooks_.cancel_pending(id, reason, keep_plan)
                                         : cancel_pending_prompts_in_log(*ctx_, id, reason);
  if (!cancelled)
    log::warn(kTarget, "{}: prompt cancellation ({}) failed: {}", id.to_string(), reason, cancelled.error());
}

std::shared_ptr<engine::sessions::reader::StdoutReader> SessionService::reader_of(
    const ManagedProcess& record, const core::Uuid& id) const {
  if (auto reader = record.reader.lock()) return reader;
  return hooks_.reader_of ? hooks_.reader_of(id) : nullptr;
}

void SessionService::give_up_reader(const std::shared_ptr<engine::sessions::reader::StdoutReader>& reader,
                                    const core::Uuid& id) {
  if (!reader) return;
  log::warn(kTarget, "output reader of {} outlived the stop of its process; aborting it", id.to_string());
  reader->abort_and_wait();
}

void SessionService::publish_settings(const std::string& id_text, const std::string& harness,
                                      const std::optional<std::string>& model,
                                      const std::string& permission_mode,
                                      const std::string& reasoning_effort) {
  // A setting change does not know whether the agent thinks; only the
  // thinking-budget command tells that.
  cloud::SessionSettingsSnapshot snapshot{id_text,         harness,          model,
                                          permission_mode, reasoning_effort, std::nullopt};
  snapshot.thinking_null_when_unknown = hooks_.thinking_null_when_unknown;
  publish_session_settings(*ctx_, snapshot);
}

// ---- Model ----

Result<void, SessionServiceError> SessionService::set_model(const core::Uuid& id,
                                                            std::optional<std::string> model) {
  const std::string id_text = id.to_string();
  std::optional<ManagedProcess> live = ctx_->process_manager->get(id);
  const std::string harness = live ? live->agent_id : harness_of_item(*ctx_, id);
  const auto strategy = strategy_of(ctx_->harness_registry->get(harness), true);

  if (live && strategy == adapters::ChangeStrategy::AdapterRpc) {
    Result<void, adapters::AdapterError> changed;
    {
      core::LockGuard io = live->state->lock->lock();
      changed = live->adapter->set_model(*live->state->process, adapters::ModelChoice{model.value_or("")},
                                         request_id());
    }
    if (!changed)
      return unexpected(SessionServiceError::agent(harness, "control_request_failed",
                                                   "Failed to set model: " + changed.error().display()));
  } else if (live && strategy == adapters::ChangeStrategy::KillRespawn) {
    bool turn_active = false;
    auto taken = take_process(*ctx_, id, [&](ManagedProcess& entry) {
      entry.model = model;
      // A running turn is not cut short: the entry stays until the process ends.
      turn_active = entry.slots->current_turn_id.get().has_value();
      return !turn_active;
    });
    if (turn_active) {
      log::info(kTarget, "KillRespawn model change deferred for {} (turn active); applies on next spawn",
                id_text);
    } else if (taken) {
      terminate_process_gracefully(*taken->state->process, timings_.kill_respawn_grace);
      remove_agent_pid_record(ctx_->agent_pids_dir, taken->pid);
    }
  }

  const Settings settings = live_or_stored_settings(id, harness, model, true);
  publish_settings(id_text, harness, model, settings.permission_mode, settings.reasoning_effort);
  persist_session_settings(id, ModelChange::set(model), std::nullopt, std::nullopt);
  send_window_event(id_text, "currentModel", model);
  return {};
}

// ---- Permission mode ----

Result<void, SessionServiceError> SessionService::set_permission_mode(const core::Uuid& id,
                                                                      const std::string& mode) {
  const std::string id_text = id.to_string();
  std::optional<ManagedProcess> live = ctx_->process_manager->get(id);
  const std::string harness = live ? live->agent_id : harness_of_item(*ctx_, id);
  const auto descriptor = ctx_->harness_registry->get(harness);
  const auto strategy = strategy_of(descriptor, false);

  std::vector<std::string> offered;
  if (live && live->adapter) {
    offered = live->adapter->permission_modes();
  } else if (descriptor) {
    offered = adapters::HarnessRegistry::instantiate_adapter(descriptor, "")->permission_modes();
  }
  if (!offered.empty() && std::find(offered.begin(), offered.end(), mode) == offered.end()) {
    std::string valid = "[";
    for (std::size_t i = 0; i < offered.size(); ++i) valid += (i ? ", \"" : "\"") + offered[i] + "\"";
    valid += "]";
    return unexpected(SessionServiceError::validation(
        "mode", "Invalid permission mode '" + mode + "' for harness '" + harness + "'. Valid: " + valid));
  }

  if (strategy == adapters::ChangeStrategy::KillRespawn) {
    auto restarted = restart_for_mode(id, mode, live.has_value(), live ? live->generation : 0);
    if (!restarted) return restarted;
    Settings stored{mode, std::string(kDefaultReasoningEffort), std::nullopt};
    if (auto item = ctx_->work_items->load(id)) {
      stored.model = item->current_model;
      if (item->reasoning_effort) stored.reasoning_effort = *item->reasoning_effort;
    }
    publish_settings(id_text, harness, stored.model, mode, stored.reasoning_effort);
  } else if (strategy == adapters::ChangeStrategy::AdapterRpc) {
    if (live) {
      const std::string correlation = request_id();
      auto reader = reader_of(*live, id);
      // ACP agents confirm or refuse by correlation id; the reader rolls back a refusal.
      const bool tracked = reader && descriptor && !descriptor->factory;
      if (tracked)
        reader->services().pending_mode_changes->with(
            [&](auto& pending) { pending.insert_or_assign(correlation, live->permission_mode); });
      Result<void, adapters::AdapterError> changed;
      {
        core::LockGuard io = live->state->lock->lock();
        changed = live->adapter->set_permission_mode(*live->state->process, mode, correlation);
      }
      if (!changed) {
        if (tracked)
          reader->services().pending_mode_changes->with([&](auto& pending) { pending.erase(correlation); });
        return unexpected(
            SessionServiceError::agent(harness, "control_request_failed",
                                       "Failed to set permission mode: " + changed.error().display()));
      }
    }
    ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
      if (auto it = registry.processes.find(id); it != registry.processes.end())
        it->second.permission_mode = mode;
    });
    const Settings settings = live_or_stored_settings(id, harness, std::nullopt, false);
    publish_settings(id_text, harness, settings.model, mode, settings.reasoning_effort);
    persist_session_settings(id, ModelChange{}, mode, std::nullopt);
  } else {
    Settings stored{mode, std::string(kDefaultReasoningEffort), std::nullopt};
    if (auto item = ctx_->work_items->load(id)) {
      stored.model = item->current_model;
      if (item->reasoning_effort) stored.reasoning_effort = *item->reasoning_effort;
    }
    publish_settings(id_text, harness, stored.model, mode, stored.reasoning_effort);
    persist_session_settings(id, ModelChange{}, mode, std::nullopt);
  }
  publish_work_item(id);
  send_window_event(id_text, "permissionMode", mode);
  return {};
}

Result<void, SessionServiceError> SessionService::restart_for_mode(const core::Uuid& id,
                                                                   const std::string& mode, bool had_live,
                                                                   std::uint64_t generation) {
  std::optional<SessionStartClaim> claim;
  if (held_session_claim() != id) {
    auto claimed = claim_session_start(*ctx_, id);
    if (!claimed) return unexpected(std::move(claimed.error()));
    claim.emplace(std::move(*claimed));
  }
  std::optional<ManagedProcess> removed;
  // Held from the stop until the prompts are cancelled.
  computer_use::SessionEndingMark ending;
  bool keep_plan = false;
  {
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    auto item = ctx_->work_items->load(id);
    if (!item) return unexpected(SessionServiceError::from_core_error(item.error()));
    item->permission_mode = mode;
    std::shared_ptr<assistants::AssistantWakeService> wake = ctx_->assistant_wake.get();
    std::optional<assistants::AssistantWakeContext> woken;
    if (had_live) {
      std::vector<engine::prompts::PendingPlanPrompt> plans;
      if (const core::AgentBinding* agent = agent_binding(item->kind); agent && agent->session_path) {
        if (auto scanned = engine::prompts::scan_pending_plan_prompts(*agent->session_path))
          plans = std::move(*scanned);
        else
          log::warn(kTarget, "pending_plan_details scan failed for {}", id.to_string());
      }
      keep_plan = plans.size() == 1 && plans.front().is_latest;
      const bool keep_status = keep_plan && (item->status == core::WorkItemStatus::Ready ||
                                             item->status == core::WorkItemStatus::Waiting);
      if (!keep_status) item->status = core::WorkItemStatus::Stopped;
      item->last_active_at = core::now();
      if (wake) woken = wake->note_session_status_change(id);
    }
    Result<void, SessionServiceError> saved;
    removed =
        ctx_->process_manager->with_registry([&](ProcessRegistry& registry) -> std::optional<ManagedProcess> {
          auto it = registry.processes.find(id);
          const bool present = it != registry.processes.end();
          if (present != had_live || (present && it->second.generation != generation)) {
            saved = unexpected(SessionServiceError::invalid_state(
                "process_changed", "set_permission_mode",
                "The session process changed; retry the permission-mode change."));
            return std::nullopt;
          }
          if (auto written = ctx_->work_items->save(*item); !written) {
            saved = unexpected(SessionServiceError::from_core_error(written.error()));
            return std::nullopt;
          }
          if (ctx_->work_item_cache) {
            std::unique_lock cache(ctx_->work_item_cache->mutex);
            ctx_->work_item_cache->put(*item);
          }
          if (!present) return std::nullopt;
          ManagedProcess taken = it->second;
          taken.retired = true;
          taken.superseded->store(true);
          registry.retire(id, taken.generation);
          return taken;
        });
    if (!saved) return saved;
    if (removed) {
      ending = computer_use::acquire_session_ending_mark(ctx_->computer_use_gate, id);
      engine::sessions::launch::revoke_mcp_registrations(hooks_.mcp, id);
      if (ctx_->computer_use_gate)
        (void)ctx_->computer_use_gate->end_session_grants(id, computer_use::GrantEndReason::SessionEnded);
      terminate_process_gracefully(*removed->state->process, timings_.kill_respawn_grace);
    }
    if (wake && woken) wake->on_session_turn_event(*woken);
    if (ctx_->dispatcher) (void)ctx_->dispatcher->dispatch(WorkItemUpdated{*item});
    if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
  }
  if (removed) {
    // A reader that does not end in time is given up, so that the old
    // process's last output cannot act on the session after the restart.
    const std::shared_ptr<engine::sessions::reader::StdoutReader> reader = reader_of(*removed, id);
    if (!wait_for_reader_end(reader, *removed->state->process, timings_.mode_restart_reader_wait))
      give_up_reader(reader, id);
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    auto cancelled = hooks_.cancel_pending ? hooks_.cancel_pending(id, "mode_changed", keep_plan)
                                           : cancel_pending_prompts_in_log(*ctx_, id, "mode_changed");
    if (!cancelled)
      log::warn(kTarget, "prompt cancellation during permission-mode change for {}: {}", id.to_string(),
                cancelled.error());
    remove_agent_pid_record(ctx_->agent_pids_dir, removed->pid);
  }
  return {};
}

// ---- Reasoning effort ----

void SessionService::set_reasoning_effort(const core::Uuid& id, const std::string& effort) {
  const std::string id_text = id.to_string();
  auto removed = take_process(*ctx_, id, [&](ManagedProcess& entry) {
    entry.reasoning_effort = effort;
    return true;
  });
  if (!removed) {
    std::string harness;
    std::optional<std::string> model;
    std::string mode(kDefaultPermissionMode);
    if (auto item = ctx_->work_items->load(id)) {
      if (const core::AgentBinding* agent = agent_binding(item->kind)) harness = agent->agent_id;
      model = item->current_model;
      if (item->permission_mode) mode = *item->permission_mode;
    }
    send_window_event(id_text, "reasoningEffort", effort);
    publish_settings(id_text, harness, model, mode, effort);
    persist_session_settings(id, ModelChange{}, std::nullopt, effort);
    return;
  }

  // The disconnect's kill sequence, a reader that outlives both waits given up.
  adapters::ManagedProcess& process = *removed->state->process;
  const std::shared_ptr<engine::sessions::reader::StdoutReader> reader = reader_of(*removed, id);
  send_signal(process, SIGTERM);
  if (!wait_for_reader_end(reader, process, timings_.term_wait)) {
    (void)process.child().kill();
    if (!wait_for_reader_end(reader, process, timings_.kill_wait)) give_up_reader(reader, id);
  }
  cancel_pending(id, "reasoning_effort_changed", false);
  {
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    if (auto item = ctx_->work_items->load(id)) {
      item->status = core::WorkItemStatus::Stopped;
      item->reasoning_effort = effort;
      std::shared_ptr<assistants::AssistantWakeService> wake = ctx_->assistant_wake.get();
      std::optional<assistants::AssistantWakeContext> woken;
      if (wake) woken = wake->note_session_status_change(id);
      ctx_->persist_work_item(*item);
      if (wake && woken) wake->on_session_turn_event(*woken);
      if (ctx_->dispatcher) (void)ctx_->dispatcher->dispatch(WorkItemUpdated{*item});
      if (wake && woken) wake->spawn_delegation_inbox_wakes(*woken);
    }
  }
  send_window_event(id_text, "reasoningEffort", effort);
  publish_settings(id_text, removed->agent_id, removed->model, removed->permission_mode, effort);
  log::info(kTarget, "Disconnected session {} to apply new reasoning effort: {}", id_text, effort);
  remove_agent_pid_record(ctx_->agent_pids_dir, removed->pid);
}

// ---- Collaboration mode ----

Result<void, SessionServiceError> SessionService::set_collaboration_mode(const core::Uuid& id,
                                                                         const std::string& mode) {
  std::string harness;
  core::WorkItemFull stored;
  {
    // The read-modify-write of the work item holds its lock.
    core::LockGuard item_lock = ctx_->work_items->lock_item(id);
    auto item = ctx_->work_items->load(id);
    if (!item) return unexpected(SessionServiceError::from_core_error(item.error()));
    const core::AgentBinding* agent = agent_binding(item->kind);
    if (!agent)
      return unexpected(SessionServiceError::validation(
          "work_item_id", "Only agent-backed sessions have collaboration mode"));
    harness = agent->agent_id;
    if (auto valid =
            engine::sessions::launch::validate_collaboration_mode(*ctx_->harness_registry, harness, mode);
        !valid)
      return unexpected(SessionServiceError::validation("collaboration_mode", valid.error()));
    item->collaboration_mode = mode;
    ctx_->persist_work_item(*item);
    stored = std::move(*item);
  }
  Settings settings{stored.permission_mode.value_or(std::string(kDefaultPermissionMode)),
                    stored.reasoning_effort.value_or(std::string(kDefaultReasoningEffort)),
                    stored.current_model};
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    auto it = registry.processes.find(id);
    if (it == registry.processes.end()) return;
    it->second.collaboration_mode = mode;
    settings = Settings{it->second.permission_mode, it->second.reasoning_effort, it->second.model};
  });
  const std::string id_text = id.to_string();
  publish_settings(id_text, harness, settings.model, settings.permission_mode, settings.reasoning_effort);
  publish_work_item(id);
  send_window_event(id_text, "collaborationMode", mode);
  return {};
}

}  // namespace tavrin::engine::sessions
