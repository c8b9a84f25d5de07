// The end of an agent's turn: the turn_complete row, the status the session
// settles into (running while background work goes on, waiting for a native
// plan's review, paused kept, otherwise ready), and the background shell
// hold that settles a session once its background shells are done.

#include "engine/sessions/reader/turn_completion.hpp"

#include <nlohmann/json.hpp>

#include "adapters/traits.hpp"
#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/delegation/delegation_reconciliation.hpp"
#include "engine/git/runners.hpp"
#include "engine/prompts/adapter_prompts.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions::reader {

namespace {

constexpr std::string_view kTarget = kReaderLogTarget;

std::optional<std::string> trimmed_text(const nlohmann::json& object, std::string_view key) {
  auto text = core::json_text(object, key);
  if (!text) return std::nullopt;
  std::string_view trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_terminal(core::WorkItemStatus status) {
  return status == core::WorkItemStatus::Stopped || status == core::WorkItemStatus::Completed ||
         status == core::WorkItemStatus::Failed;
}

// A duration as the log shows it: "119.998s", "250ms", "12µs", "800ns".
std::string duration_text(std::chrono::nanoseconds left) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0));
  const auto with_fraction = [](std::uint64_t whole, std::uint64_t fraction, int digits,
                                std::string_view unit) {
    std::string text = std::to_string(whole);
    if (fraction != 0) {
      std::string digits_text = std::to_string(fraction);
      digits_text.insert(0, static_cast<std::size_t>(digits) - digits_text.size(), '0');
      while (!digits_text.empty() && digits_text.back() == '0') digits_text.pop_back();
      text += "." + digits_text;
    }
    return text + std::string(unit);
  };
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
  return std::to_string(ns) + "ns";
}

void run_background_shell_hold(const std::weak_ptr<StdoutReader>& weak, MonotonicTime deadline,
                               std::uint64_t epoch, std::uint64_t token, const std::stop_token& stop) {
  MonotonicTime wake_at = deadline;
  while (true) {
    if (!sleep_until(stop, wake_at)) return;
    auto reader = weak.lock();
    if (!reader) return;
    const HoldVerdict verdict = reader->background_tasks().evaluate_hold(epoch, token);
    switch (verdict.kind) {
      case HoldVerdict::Kind::Stale:
      case HoldVerdict::Kind::AgentActive:
        return;
      case HoldVerdict::Kind::WaitUntil:
        wake_at = verdict.until;
        continue;
      case HoldVerdict::Kind::Lapsed:
        if (!stop.stop_requested()) reader->settle_after_shell_hold(epoch, token);
        return;
    }
  }
}

}  // namespace

std::optional<std::string> turn_failure_message(const std::optional<core::JsonValue>& record) {
  if (!record || !(*record)->is_object()) return std::nullopt;
  const nlohmann::json& object = **record;
  std::optional<std::string> message;
  const auto* status = core::json_member(object, "turn_status");
  if (status && status->is_string()) {
    if (*status != "failed") return std::nullopt;
    message = trimmed_text(object, "turn_error").value_or("turn failed");
  } else if (core::json_bool(object, "is_error") == true) {
    message = trimmed_text(object, "result");
    if (!message) message = trimmed_text(object, "subtype");
    if (!message) message = "turn failed";
  }
  if (!message) return std::nullopt;
  if (message->size() > kTurnFailureMessageBytes)
    *message = std::string(core::truncate_utf8(*message, kTurnFailureMessageBytes)) + "...";
  return message;
}

void set_turn_completed_while_paused(core::WorkItemFull& item, bool on) {
  core::AgentBinding* agent = nullptr;
  if (auto* interactive = std::get_if<core::InteractiveKind>(&item.kind)) agent = &interactive->agent;
  if (auto* assistant = std::get_if<core::AssistantKind>(&item.kind)) agent = &assistant->agent;
  if (!agent) return;
  constexpr std::string_view kKey = "tavrin_turn_completed_while_paused";
  if (on) {
    agent->harness_state.metadata.insert_or_assign(std::string(kKey), core::JsonValue(nlohmann::json(true)));
  } else {
    agent->harness_state.metadata.erase(std::string(kKey));
  }
}

void StdoutReader::handle_turn_complete(std::optional<core::JsonValue> completion) {
  const auto plan = pending_native_plan_.take();
  log::info(kTarget, "Turn completed for work_item_id={}", id_text_);
  const std::optional<std::string> failure = turn_failure_message(completion);
  const TurnBackgroundSnapshot snapshot = background_tasks_->take_turn_snapshot();
  clear_file_activity();

  // A slash command that printed nothing else still shows its result.
  const bool had_output = turn_output_.exchange(false);
  if (!had_output && completion && (*completion)->is_object() && services_.session_writer) {
    if (auto result = core::json_text(**completion, "result"); result && !result->empty()) {
      auto written = services_.session_writer->append(core::SessionRow::make(
          core::RowType::Assistant, core::TextContent{std::move(*result), std::nullopt}));
      if (!written) {
        log::warn(kTarget, "Failed to write slash command result to session file: {}",
                  written.error().display());
      } else {
        publish_session_event(SessionEventKind::Message, core::JsonValue(written->row.to_value()));
      }
    }
  }

  core::SessionRow turn_row = core::SessionRow::make(
      core::RowType::TurnComplete, core::SystemContent{"Turn completed", core::SystemLevel::Info});
  if (completion && (*completion)->is_object() && !(*completion)->empty())
    turn_row.metadata = core::json_map_of(**completion);

  if (!is_current_reader()) {
    log::debug(kTarget, "handle_turn_complete: skipping stale reader status transition for {} (gen={})",
               id_text_, services_.generation);
    return;
  }
  if (!services_.work_items || !services_.processes) return;

  core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
  auto loaded = services_.work_items->load(services_.work_item_id);
  const auto clear_current_turn = [&] {
    services_.processes->with_registry([&](ProcessRegistry& registry) {
      if (services_.superseded->load()) return;
      if (ManagedProcess* entry = registry.find_current(services_.work_item_id, services_.generation))
        entry->slots->current_turn_id.set(std::nullopt);
    });
  };
  if (!loaded) {
    clear_current_turn();
    return;
  }
  core::WorkItemFull item = std::move(*loaded);
  if (is_terminal(item.status)) {
    write_and_publish_row(std::move(turn_row));
    return;
  }

  if (!item.working_directory.empty()) {
    if (auto branch = git::current_branch(item.working_directory); branch && *branch) {
      if (**branch == "HEAD") {
        item.branch.reset();
      } else {
        item.branch = **branch;
      }
    }
  }

  std::optional<assistants::AssistantWakeContext> wake;
  if (services_.wake_service)
    wake = services_.wake_service->note_session_status_change(services_.work_item_id);

  const core::WorkItemStatus prior = item.status;
  core::WorkItemStatus settled = prior;
  std::optional<AppendedRow> plan_row;
  std::optional<AppendedRow> written_turn_row;
  const bool committed = services_.processes->with_registry([&](ProcessRegistry& registry) {
    ManagedProcess* entry = registry.find_current(services_.work_item_id, services_.generation);
    if (services_.superseded->load() || !entry) return false;
    switch (prior) {
      case core::WorkItemStatus::Ready:
        settled = snapshot.blocking ? core::WorkItemStatus::Running : core::WorkItemStatus::Ready;
        break;
      case core::WorkItemStatus::Running:
        if (plan) {
          auto appended = services_.session_writer
                              ? services_.session_writer->append(
                                    engine::prompts::build_native_plan_prompt_row(plan->first, plan->second))
                              : Result<AppendedRow, SessionWriterError>(
                                    unexpected(SessionWriterError::session("no session writer")));
          if (appended) {
            plan_row = std::move(*appended);
            settled = core::WorkItemStatus::Waiting;
          } else {
            log::warn(kTarget, "Failed to persist native plan {} for {}: {}", plan->first, id_text_,
                      appended.error().display());
            settled = core::WorkItemStatus::Ready;
          }
        } else {
          settled = snapshot.pending ? core::WorkItemStatus::Running : core::WorkItemStatus::Ready;
        }
        break;
      case core::WorkItemStatus::Waiting:
        settled = core::WorkItemStatus::Waiting;
        break;
      case core::WorkItemStatus::Paused:
        settled = core::WorkItemStatus::Paused;
        entry->slots->turn_completed_while_paused.store(true);
        set_turn_completed_while_paused(item, true);
        persist(item);
        break;
      case core::WorkItemStatus::Interrupted:
        settled = core::WorkItemStatus::Ready;
        break;
      default:
        break;
    }
    if (services_.session_writer) {
      core::SessionRow row = turn_row;
      auto appended = services_.session_writer->append(std::move(row));
      if (appended) {
        written_turn_row = std::move(*appended);
      } else {
        log::warn(kTarget, "Failed to write TurnComplete to session file: {}", appended.error().display());
      }
    }
    log::info(kTarget, "Turn completion for work_item_id={} settling as {}", id_text_,
              core::status_title(settled));
    item.status = settled;
    item.last_active_at = core::now();
    persist(item);
    return true;
  });
  if (!committed) {
    log::debug(kTarget, "handle_turn_complete: reader became stale before completion commit for {} (gen={})",
               id_text_, services_.generation);
    return;
  }
  const bool finalize_delegation =
      prior == core::WorkItemStatus::Running && settled == core::WorkItemStatus::Ready && failure;

  if (plan_row) publish_session_event(SessionEventKind::Message, core::JsonValue(plan_row->row.to_value()));
  if (written_turn_row)
    publish_session_event(SessionEventKind::Message, core::JsonValue(written_turn_row->row.to_value()));
  if (wake) services_.wake_service->on_session_turn_event(*wake);
  publish_work_item(item);
  clear_current_turn();
  if (wake) services_.wake_service->spawn_delegation_inbox_wakes(*wake);
  if (settled == core::WorkItemStatus::Running && !snapshot.blocking && snapshot.earliest_deadline) {
    if (auto self = weak_from_this().lock())
      arm_background_shell_hold(self, *snapshot.earliest_deadline, snapshot.epoch, snapshot.token);
  }
  item_lock.unlock();

  if (finalize_delegation) {
    engine::delegation::DelegationSettlement settlement;
    settlement.work_item_id = services_.work_item_id;
    settlement.generation = services_.generation;
    settlement.superseded = services_.superseded;
    settlement.orchestration = resolve_orchestration_handle("failed turn");
    settlement.now = core::now();
    settlement.work_item = item;
    if (auto settled_delegation =
            engine::delegation::maybe_finalize_failed_turn_delegation(settlement, "failed turn", *failure);
        !settled_delegation)
      log::error(kTarget, "maybe_finalize_failed_turn_delegation failed for {}: {}", id_text_,
                 settled_delegation.error());
  }
}

// ---- The background shell hold ----

void arm_background_shell_hold(const std::shared_ptr<StdoutReader>& reader, MonotonicTime deadline,
                               std::uint64_t epoch, std::uint64_t token) {
  log::info(kTarget, "Background shell hold armed for work_item_id={} (gen={}); expires in {}",
            reader->id_text_, reader->services_.generation,
            duration_text(deadline - std::chrono::steady_clock::now()));
  std::weak_ptr<StdoutReader> weak = reader;
  TaskHandle hold = SpawnedTask::start([weak, deadline, epoch, token](std::stop_token stop) {
    run_background_shell_hold(weak, deadline, epoch, token, stop);
  });
  if (TaskHandle previous = reader->shell_hold_.exchange(std::move(hold))) previous->abort();
}

void StdoutReader::settle_after_shell_hold(std::uint64_t epoch, std::uint64_t token) {
  if (services_.superseded->load() || !services_.work_items || !services_.processes) return;
  core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
  std::optional<assistants::AssistantWakeContext> wake;
  if (services_.wake_service)
    wake = services_.wake_service->note_session_status_change(services_.work_item_id);
  auto item = services_.work_items->load(services_.work_item_id);
  if (!item || item->status != core::WorkItemStatus::Running) return;
  const bool settled = services_.processes->with_registry([&](ProcessRegistry& registry) {
    ManagedProcess* entry = registry.find_current(services_.work_item_id, services_.generation);
    if (!entry || entry->slots->current_turn_id.get()) return false;
    if (entry->adapter && entry->adapter->streaming_snapshot()) return false;
    if (background_tasks_->evaluate_hold(epoch, token).kind != HoldVerdict::Kind::Lapsed) return false;
    item->status = core::WorkItemStatus::Ready;
    item->last_active_at = core::now();
    persist(*item);
    return true;
  });
  if (!settled) return;
  log::info(kTarget, "Background shell hold lapsed for work_item_id={} (gen={}); settling Ready", id_text_,
            services_.generation);
  if (wake) services_.wake_service->on_session_turn_event(*wake);
  publish_work_item(*item);
  if (wake) services_.wake_service->spawn_delegation_inbox_wakes(*wake);
}

}  // namespace tavrin::engine::sessions::reader
