// The output reader's handling of what the agent reports about the session
// as a whole: permission mode (confirmed, rejected, or plan mode entered by
// the agent), model, slash commands, titles, native plans, the agent's own
// session record, replies the engine owes the agent, and session/close answers.

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/cloud/session_settings_relay.hpp"
#include "engine/sessions/agent_session_record.hpp"
#include "engine/sessions/agent_titles.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/native_title_sync.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions::reader {

namespace {

constexpr std::string_view kTarget = kReaderLogTarget;
constexpr std::string_view kResumeFallbackNotice =
    "Could not restore the previous conversation, so a fresh one was started. Earlier messages in this "
    "session are "
    "not visible to the agent.";

}  // namespace

// ---- Permission mode ----

StdoutReader::GateOutcome StdoutReader::gate_and_persist_permission_mode(
    const std::string& mode, const std::optional<adapters::ModeState>& state) {
  if (!services_.work_items || !services_.processes) return GateOutcome::Superseded;
  core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
  return services_.processes->with_registry([&](ProcessRegistry& registry) {
    ManagedProcess* entry = registry.find_current(services_.work_item_id, services_.generation);
    if (services_.superseded->load() || !entry) return GateOutcome::Superseded;
    bool changed = false;
    if (state) entry->slots->mode_state.set(*state);
    if (entry->permission_mode != mode) {
      entry->permission_mode = mode;
      changed = true;
    }
    auto item = services_.work_items->load(services_.work_item_id);
    if (!item) {
      log::warn(kTarget, "gate_and_persist_permission_mode: failed to load work_item {}: {}", id_text_,
                item.error().display());
    } else if (item->permission_mode != mode) {
      item->permission_mode = mode;
      persist(*item);
      changed = true;
    }
    return changed ? GateOutcome::Changed : GateOutcome::Unchanged;
  });
}

void StdoutReader::announce_mode(const std::string& mode) {
  if (!services_.ui_events) return;
  nlohmann::json payload = {{"sessionId", id_text_}, {"permissionMode", mode}};
  services_.ui_events(cloud::SessionSettingsChanged{id_text_, core::JsonValue(std::move(payload))});
}

void StdoutReader::relay_session_settings(const std::string& mode) {
  if (!services_.relay_connection) return;
  cloud::SessionSettingsSnapshot snapshot;
  snapshot.session_id = id_text_;
  snapshot.permission_mode = mode;
  const bool live = services_.processes && services_.processes->with_registry([&](ProcessRegistry& registry) {
    auto it = registry.processes.find(services_.work_item_id);
    if (it == registry.processes.end()) return false;
    snapshot.agent_id = it->second.agent_id;
    snapshot.current_model = it->second.model;
    snapshot.reasoning_effort = it->second.reasoning_effort;
    snapshot.thinking_enabled = it->second.thinking_enabled;
    return true;
  });
  if (!live) {
    snapshot.reasoning_effort = "xhigh";
    snapshot.thinking_enabled = false;
    if (services_.work_items) {
      if (auto item = services_.work_items->load(services_.work_item_id)) {
        if (const core::AgentBinding* agent = agent_binding(item->kind)) snapshot.agent_id = agent->agent_id;
        snapshot.current_model = item->current_model;
        if (item->reasoning_effort) snapshot.reasoning_effort = *item->reasoning_effort;
      }
    }
  }
  cloud::send_session_settings_to_relay(services_.published_sessions.get(), *services_.relay_connection,
                                        snapshot);
}

void StdoutReader::handle_mode_state(adapters::AdapterEvent::ModeStateUpdated event) {
  const std::string mode = event.state.current_mode_id;
  const GateOutcome outcome = gate_and_persist_permission_mode(mode, event.state);
  if (outcome == GateOutcome::Superseded) {
    if (event.correlation_id)
      services_.pending_mode_changes->with([&](auto& pending) { pending.erase(*event.correlation_id); });
    log::debug(kTarget, "ModeStateUpdated from a superseded reader for {} dropped (current_id={})", id_text_,
               mode);
    return;
  }
  if (event.correlation_id) {
    const bool stashed = services_.pending_mode_changes->with(
        [&](auto& pending) { return pending.erase(*event.correlation_id) > 0; });
    if (!stashed)
      log::debug(
          kTarget,
          "ModeStateUpdated correlation_id {} had no pending entry (likely resume alignment); current_id={}",
          *event.correlation_id, mode);
  }
  publish_stored_work_item();
  relay_session_settings(mode);
  announce_mode(mode);
}

void StdoutReader::handle_mode_rejected(adapters::AdapterEvent::ModeChangeRejected event) {
  auto previous = services_.pending_mode_changes->with([&](auto& pending) -> std::optional<std::string> {
    auto it = pending.find(event.correlation_id);
    if (it == pending.end()) return std::nullopt;
    std::string mode = std::move(it->second);
    pending.erase(it);
    return mode;
  });
  if (!previous) {
    log::warn(kTarget,
              "ACP mode change to '{}' rejected without engine pending stash (likely resume alignment): {} "
              "(correlation_id={})",
              event.mode_id, event.error, event.correlation_id);
    return;
  }
  if (gate_and_persist_permission_mode(*previous, std::nullopt) == GateOutcome::Superseded) {
    log::warn(kTarget,
              "ACP mode rejection for '{}' drained by a superseded reader for {}; rollback dropped "
              "(correlation_id={})",
              event.mode_id, id_text_, event.correlation_id);
    return;
  }
  publish_stored_work_item();
  relay_session_settings(*previous);
  announce_mode(*previous);
  log::warn(kTarget, "ACP mode change to '{}' rejected: {}; rolled back to '{}' (correlation_id={})",
            event.mode_id, event.error, *previous, event.correlation_id);
}

void StdoutReader::handle_current_model(adapters::AdapterEvent::CurrentModelUpdated event) {
  if (services_.processes) {
    services_.processes->with_registry([&](ProcessRegistry& registry) {
      auto it = registry.processes.find(services_.work_item_id);
      if (it != registry.processes.end()) it->second.model = event.model;
    });
  }
  if (services_.work_items) {
    core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
    auto item = services_.work_items->load(services_.work_item_id);
    if (!item) {
      log::warn(kTarget, "persist_current_model_to_work_item: failed to load work_item {}: {}", id_text_,
                item.error().display());
    } else if (item->current_model != event.model) {
      item->current_model = event.model;
      persist(*item);
    }
  }
  if (event.correlation_id)
    log::debug(kTarget, "CurrentModelUpdated resolved correlation_id {} (model={})", *event.correlation_id,
               event.model.value_or(""));
  publish_stored_work_item();
}

void StdoutReader::handle_slash_commands(const std::vector<adapters::SlashCommand>& commands) {
  if (commands.empty() || !services_.session_events) return;
  nlohmann::json names = nlohmann::json::array();
  for (const auto& command : commands) names.push_back(command.name);
  services_.session_events->slash_commands(services_.work_item_id, names, services_.working_dir);
}

// ---- Titles ----

void StdoutReader::session_info_update(adapters::AdapterEvent::SessionInfoUpdated event) {
  if (!event.title && !event.updated_at) return;
  if (!services_.work_items || !services_.processes) return;
  std::optional<core::WorkItemFull> published;
  std::optional<std::string> synced_name;
  {
    core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
    services_.processes->with_registry([&](ProcessRegistry& registry) {
      if (services_.superseded->load() ||
          !registry.find_current(services_.work_item_id, services_.generation)) {
        log::debug(kTarget, "session_info_update: ignoring stale generation {} for {}", services_.generation,
                   id_text_);
        return;
      }
      auto item = services_.work_items->load(services_.work_item_id);
      if (!item) {
        log::warn(kTarget, "session_info_update: failed to load work_item {}: {}", id_text_,
                  item.error().display());
        return;
      }
      bool changed = false;
      const std::string title = event.title ? std::string(core::trim(*event.title)) : std::string();
      if (!title.empty()) {
        if (is_pinned_name(*item)) {
          log::debug(kTarget,
                     "session_info_update: agent suggested title {} for {} but existing name {} is user- or "
                     "system-pinned; ignoring",
                     title, id_text_, item->name);
        } else {
          const std::string previous = item->name;
          if (apply_agent_title(*item, title)) {
            log::info(kTarget, "session_info_update: applying agent-suggested title for {} (was {})",
                      id_text_, previous);
            changed = true;
            if (event.from_title_tool) synced_name = item->name;
          } else {
            log::debug(kTarget, "session_info_update: deduplicated unchanged agent title {} for {}", title,
                       id_text_);
          }
        }
      }
      if (event.updated_at) {
        auto at = core::parse_rfc3339(*event.updated_at);
        if (!at) {
          log::debug(kTarget, "session_info_update: ignoring unparseable updatedAt {} for {}: {}",
                     *event.updated_at, id_text_, at.error().display());
        } else if (!item->last_active_at || *item->last_active_at < *at) {
          item->last_active_at = *at;
          changed = true;
        }
      }
      if (changed) {
        persist(*item);
        published = std::move(*item);
      }
    });
    if (published) publish_work_item(*published);
  }
  if (synced_name)
    sync_native_session_title(true, services_.generation, *services_.work_items, *services_.processes,
                              *synced_name, services_.work_item_id, core::NameSource::Agent);
}

// ---- Native plans and plan mode ----

void StdoutReader::handle_plan_proposed(adapters::AdapterEvent::PlanProposed event) {
  if (!services_.processes) return;
  services_.processes->with_registry([&](ProcessRegistry& registry) {
    if (services_.superseded->load() ||
        !registry.find_current(services_.work_item_id, services_.generation)) {
      log::debug(kTarget, "handle_plan_proposed: dropping stale plan {} for {} (gen={})", event.plan_id,
                 id_text_, services_.generation);
      return;
    }
    turn_output_.store(true);
    pending_native_plan_.set(std::make_pair(event.plan_id, event.plan_text));
  });
}

void StdoutReader::enter_plan_mode_step(const core::SessionRow& row) {
  const auto* use = std::get_if<core::ToolUseContent>(&row.content);
  if (row.type != core::RowType::ToolUse || !use || use->tool_name != "EnterPlanMode") return;
  switch (gate_and_persist_permission_mode("plan", std::nullopt)) {
    case GateOutcome::Superseded:
      log::debug(kTarget, "EnterPlanMode from a superseded reader for {} dropped", id_text_);
      return;
    case GateOutcome::Unchanged:
      return;
    case GateOutcome::Changed:
      publish_stored_work_item();
      relay_session_settings("plan");
      return;
  }
}

// ---- The agent's own session, replies, close ----

void StdoutReader::persist_state_dual(adapters::AgentSessionRecord record) {
  if (!services_.work_items || !services_.processes) return;
  bool notice_due = false;
  {
    core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
    services_.processes->with_registry([&](ProcessRegistry& registry) {
      if (services_.superseded->load() ||
          !registry.find_current(services_.work_item_id, services_.generation)) {
        log::debug(kTarget, "persist_state_dual: skipping stale reader write for {} (gen={})", id_text_,
                   services_.generation);
        return;
      }
      auto item = services_.work_items->load(services_.work_item_id);
      if (!item) {
        log::warn(kTarget, "persist_state_dual: load failed for {}: {}", id_text_, item.error().display());
      } else if (core::AgentBinding* agent = agent_binding(item->kind); !agent) {
        persist(*item);
      } else {
        auto& stored = agent->harness_state;
        if (is_resume_mismatch(services_.resume_requested, stored, record) &&
            !resume_notice_sent_.exchange(true)) {
          notice_due = true;
          log::warn(kTarget,
                    "Session {} could not resume conversation {}; harness started {} instead (prior context "
                    "dropped)",
                    id_text_, stored.conversation_id.value_or(""), record.conversation_id.value_or(""));
        }
        replace_agent_session_record(stored, record);
        persist(*item);
      }
      if (ManagedProcess* entry = registry.find_current(services_.work_item_id, services_.generation))
        replace_agent_session_record(entry->session_record, std::move(record));
    });
  }
  if (notice_due)
    write_and_publish_row(core::SessionRow::make(
        core::RowType::System,
        core::SystemContent{std::string(kResumeFallbackNotice), core::SystemLevel::Warning}));
}

void StdoutReader::handle_json_rpc_response(const adapters::AdapterEvent::JsonRpcResponse& response) {
  if (!services_.agent_stdin) {
    log::warn(kTarget, "Failed to write outbound JSON-RPC response for {}: {}", id_text_, "no agent input");
    return;
  }
  if (auto written = services_.agent_stdin->transport().send_response(*response.id, *response.result);
      !written)
    log::warn(kTarget, "Failed to write outbound JSON-RPC response for {}: {}", id_text_,
              written.error().display());
}

void StdoutReader::handle_session_close_response(
    const adapters::AdapterEvent::SessionCloseResponse& response) {
  if (response.error)
    log::warn(kTarget, "ACP session/close response carried error (correlation_id={}): {}",
              response.correlation_id, *response.error);
  auto waiter =
      services_.close_waiters->with([&](auto& waiters) -> std::optional<core::OneShotSender<std::monostate>> {
        auto it = waiters.find(response.correlation_id);
        if (it == waiters.end()) return std::nullopt;
        auto sender = std::move(it->second);
        waiters.erase(it);
        return sender;
      });
  if (!waiter) {
    log::debug(
        kTarget,
        "session/close response for correlation_id={} arrived without a pending waiter (likely already timed "
        "out)",
        response.correlation_id);
    return;
  }
  (void)waiter->send(std::monostate{});
}

}  // namespace tavrin::engine::sessions::reader
