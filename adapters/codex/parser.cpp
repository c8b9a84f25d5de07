// The Codex adapter's line parser: every line `codex app-server` prints
// becomes exactly one adapter event. Agent text deltas take a fast path into
// the stream buffer; responses complete waiting steers and title requests;
// everything else is classified, placed on the conversation's own (root)
// thread, a sub-agent's child thread or no thread, and turned into its event.

#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"
#include "adapters/codex/codex_incoming.hpp"
#include "adapters/codex/event_lines.hpp"
#include "adapters/codex/server_requests.hpp"
#include "adapters/codex/turn_records.hpp"
#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"

namespace tavrin::adapters::codex {

namespace {

using core::json_member;
using core::json_text;
using nlohmann::json;

constexpr std::string_view kTarget = "tavrin_adapters::codex";

std::optional<std::string> non_empty(const json& object, std::string_view key) {
  auto text = json_text(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::vector<AdapterEvent> one(AdapterEvent event) {
  std::vector<AdapterEvent> events;
  events.push_back(std::move(event));
  return events;
}

std::vector<AdapterEvent> ignored() {
  return one(AdapterEvent::Ignored{});
}

// The text a response is matched under: an integer's digits, a string's
// characters, anything else its compact JSON text.
std::string response_key(const json& id) {
  if (id.is_number_integer()) return id.dump();
  if (id.is_string()) return id.get<std::string>();
  return id.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Where a frame lies relative to the conversation's own thread.
struct ThreadPlace {
  std::optional<std::string> root;
  bool is_child(const std::optional<std::string>& thread) const { return thread && root && *thread != *root; }
  bool is_root(const std::optional<std::string>& thread) const { return thread && root && *thread == *root; }
  bool is_skewed(const std::optional<std::string>& thread) const { return !thread && root.has_value(); }
};

bool is_marked(const core::SessionRow& row) {
  if (!row.metadata) return false;
  if (row.metadata->contains("codex_child_thread_id")) return true;
  auto out_of_turn = row.metadata->find("codex_out_of_turn");
  return out_of_turn != row.metadata->end() && *out_of_turn->second == true;
}

std::string approval_tool_name(const std::string& method) {
  constexpr std::string_view kPrefix = "item/";
  constexpr std::string_view kSuffix = "/requestApproval";
  if (method.size() > kPrefix.size() + kSuffix.size() && method.starts_with(kPrefix) &&
      method.ends_with(kSuffix))
    return method.substr(kPrefix.size(), method.size() - kPrefix.size() - kSuffix.size());
  return method;
}

core::SessionRow model_reroute_row(const CodexIncoming::ModelRerouted& reroute) {
  json extra = json::object();
  if (reroute.from_model) extra["codex_from_model"] = *reroute.from_model;
  if (reroute.to_model) extra["codex_to_model"] = *reroute.to_model;
  if (reroute.reason) extra["codex_reroute_reason"] = *reroute.reason;
  if (reroute.thread_id) extra["codex_thread_id"] = *reroute.thread_id;
  if (reroute.turn_id) extra["codex_turn_id"] = *reroute.turn_id;
  return build_codex_hidden_row("Codex model rerouted", "model_rerouted", extra);
}

}  // namespace

Result<std::vector<AdapterEvent>, AdapterError> CodexAdapter::parse_line(std::string_view line) {
  const json value = json::parse(line, nullptr, false);
  const bool is_json = !value.is_discarded();
  ThreadPlace place{state_.root_thread_id.get()};

  // Step 1: agent text deltas, the most frequent lines.
  if (is_json && line.find("agentMessage/delta") != std::string_view::npos && value.is_object() &&
      json_text(value, "method") == "item/agentMessage/delta") {
    const json* params = json_member(value, "params");
    auto delta = params ? json_text(*params, "delta") : std::nullopt;
    if (delta && !delta->empty()) {
      if (place.is_child(non_empty(*params, "threadId"))) return ignored();
      if (auto turn = non_empty(*params, "turnId")) {
        auto active = state_.active_turn_id.get();
        if (!active || *active != *turn) return ignored();
      }
      state_.stream_text.with([&](std::string& text) {
        if (text.empty()) state_.stream_message_id.set(core::Uuid::new_v4().to_string());
        text += *delta;
      });
      return one(AdapterEvent::TextDelta{std::move(*delta)});
    }
  }

  // Step 2: the session-title tool.
  if (is_json) {
    TitleToolEvent title = read_title_tool_value(value);
    if (std::holds_alternative<TitleToolEvent::Started>(title.value)) return ignored();
    if (auto* completed = std::get_if<TitleToolEvent::Completed>(&title.value)) {
      if (!place.is_root(completed->thread_id)) {
        log::debug(kTarget, "Ignoring Codex startup-title tool completion without the active thread id");
        return ignored();
      }
      if (!completed->succeeded || !completed->title) return ignored();
      auto sanitized = sanitize_session_title(*completed->title);
      if (!sanitized) return ignored();
      if (!state_.title_completion_pending.exchange(false)) return ignored();
      return one(AdapterEvent::SessionInfoUpdated{std::move(*sanitized), std::nullopt, true});
    }
  }

  if (!is_json) return parse_general(line);
  auto message = core::JsonRpcIncoming::from_value(value);
  if (!message) return parse_general(line);

  // Step 4: responses to the adapter's own requests.
  if (message->id && !message->method) {
    const std::string key = response_key(**message->id);
    auto waiter =
        state_.pending_acks->with([&](auto& pending) -> std::optional<core::OneShotSender<SteerAck>> {
          auto it = pending.find(key);
          if (it == pending.end()) return std::nullopt;
          auto sender = std::move(it->second);
          pending.erase(it);
          return sender;
        });
    const json* error = message->error ? &message->error->get() : nullptr;
    if (waiter) {
      if (error) {
        (void)waiter->send(unexpected(AdapterError::protocol(json_text(*error, "message").value_or(""))));
      } else {
        (void)waiter->send(SteerAck{});
      }
      return ignored();
    }
    if (state_.title_set_requests.with([&](auto& requests) { return requests.erase(key) > 0; })) {
      if (!error) {
        log::debug(kTarget, "Codex thread/name/set acknowledged");
      } else {
        const json* code = json_member(*error, "code");
        log::warn(kTarget, "Codex thread/name/set failed after Tavrin title persisted: {} (code {})",
                  json_text(*error, "message").value_or(""), code ? code->dump() : std::string("null"));
      }
      return ignored();
    }
  }

  // Step 5: classified messages.
  auto classified = classify_codex_value(value);
  if (!classified) return parse_general(line);
  using I = CodexIncoming;
  auto& incoming = classified->value;

  if (auto* completed = std::get_if<I::TurnCompleted>(&incoming)) {
    if (place.is_child(completed->thread_id)) {
      const std::string& child = *completed->thread_id;
      state_.usage_cache.with([&](auto& cache) {
        std::erase_if(cache, [&](const auto& entry) { return entry.first.first == child; });
      });
      state_.baseline_usage.with([&](auto& baselines) { baselines.erase(child); });
      log::debug(kTarget, "Containing Codex turn/completed for non-active (child) thread {}", child);
      return one(AdapterEvent::Message{build_subagent_lifecycle_row(
          child, completed->turn.id, completed->turn.status, completed->turn.started_at,
          completed->turn.completed_at, completed->turn.duration_ms)});
    }
    if (place.is_skewed(completed->thread_id)) {
      log::debug(kTarget,
                 "Ignoring Codex turn/completed with missing threadId while the root thread is known (skewed "
                 "frame)");
      return ignored();
    }
    clear_streaming();
    state_.title_instruction_pending.set(false);
    state_.title_completion_pending.set(false);
    auto record = build_turn_completion_record(state_, completed->thread_id, completed->turn);
    auto active = state_.active_turn_id.take();
    state_.finished_turns.with([&](auto& finished) {
      if (completed->turn.id && !completed->turn.id->empty()) finished.insert(*completed->turn.id);
      if (active) finished.insert(*active);
    });
    std::optional<core::JsonValue> completion;
    if (record) completion = core::JsonValue(std::move(*record));
    return one(AdapterEvent::TurnComplete{std::move(completion)});
  }
  if (auto* usage = std::get_if<I::TokenUsageUpdated>(&incoming)) {
    if (!usage->turn_id) return ignored();
    if (state_.baseline_thread.get() == usage->thread_id && !state_.active_turn_id.get()) {
      if (usage->usage && usage->usage->total)
        state_.baseline_usage.with(
            [&](auto& baselines) { baselines.insert_or_assign(usage->thread_id, *usage->usage->total); });
      state_.baseline_thread.set(std::nullopt);
      state_.baseline_threads.with([&](auto& threads) { threads.erase(usage->thread_id); });
    }
    if (usage->usage) {
      state_.usage_cache.with([&](auto& cache) {
        auto& slot = cache[{usage->thread_id, *usage->turn_id}];
        if (slot != *usage->usage) slot = *usage->usage;
      });
    }
    return ignored();
  }
  if (auto* limits = std::get_if<I::RateLimitsUpdated>(&incoming))
    return one(AdapterEvent::RateLimitsUpdated{std::move(limits->snapshot), limits->observed_at_ms});
  if (auto* started = std::get_if<I::TurnStarted>(&incoming)) {
    if (place.is_child(started->thread_id)) {
      log::debug(kTarget, "Ignoring Codex turn/started for non-active (child) thread {}",
                 *started->thread_id);
      return ignored();
    }
    if (place.is_skewed(started->thread_id)) {
      log::debug(
          kTarget,
          "Ignoring Codex turn/started with missing threadId while the root thread is known (skewed frame)");
      return ignored();
    }
    state_.active_turn_id.set(started->turn_id);
    state_.baseline_thread.set(std::nullopt);
    return one(AdapterEvent::TurnStarted{std::move(started->turn_id)});
  }
  if (auto* named = std::get_if<I::ThreadNameUpdated>(&incoming)) {
    if (!place.is_root(named->thread_id)) {
      log::debug(kTarget, "Ignoring Codex thread/name/updated for non-active thread {}", named->thread_id);
      return ignored();
    }
    return one(AdapterEvent::SessionInfoUpdated{std::move(named->name), std::nullopt, false});
  }
  if (auto* server = std::get_if<I::McpServerStatus>(&incoming)) {
    if (place.is_child(server->thread_id)) return ignored();
    if (server->name == "tavrin_internal" || server->name == "tavrin") return ignored();
    if (server->error)
      log::warn("tavrin::codex", "MCP server {} reported {}: {}", server->name, server->status,
                *server->error);
    std::string status = server->status;
    if (status == "starting") status = "pending";
    if (status == "ready") status = "connected";
    auto list = state_.mcp_server_status.with([&](auto& statuses) {
      statuses.insert_or_assign(server->name, status);
      return mcp_status_list(statuses);
    });
    return one(AdapterEvent::McpServersStatus{std::move(list)});
  }
  if (auto* reroute = std::get_if<I::ModelRerouted>(&incoming)) {
    if (place.is_child(reroute->thread_id)) return ignored();
    return one(AdapterEvent::Message{model_reroute_row(*reroute)});
  }

  // Step 6 for what remains.
  const json* params = json_member(value, "params");
  std::optional<std::string> item_thread;
  std::optional<std::string> item_turn;
  bool item_line = false;
  if (auto method = json_text(value, "method"); method == "item/started" || method == "item/completed") {
    item_line = true;
    if (params) {
      item_thread = non_empty(*params, "threadId");
      item_turn = non_empty(*params, "turnId");
    }
  }
  const bool child_item = place.is_child(item_thread);

  if (auto* request = std::get_if<I::ServerRequest>(&incoming)) {
    auto request_id = server_request_id_text(request->message);
    if (!request_id) return unexpected(std::move(request_id.error()));
    const std::string method = request->message.method.value_or("unknown");
    remember_request_method(state_, *request_id, method);
    AdapterEvent::PermissionRequest permission;
    permission.request_id = std::move(*request_id);
    permission.tool_name = approval_tool_name(method);
    const json* request_params = request->message.params ? &request->message.params->get() : nullptr;
    permission.description = (request_params ? json_text(*request_params, "command") : std::nullopt)
                                 .value_or("Codex is requesting approval");
    if (request->message.params) permission.details = *request->message.params;
    return one(std::move(permission));
  }
  if (auto* input = std::get_if<I::UserInputRequest>(&incoming)) {
    auto question = read_user_input_request(input->message);
    if (!question) return unexpected(std::move(question.error()));
    return one(std::move(*question));
  }
  if (auto* resolved = std::get_if<I::ServerRequestResolved>(&incoming))
    return one(AdapterEvent::RequestCancelled{
        resolved->request_id->dump(-1, ' ', false, json::error_handler_t::replace)});
  if (auto* plan = std::get_if<I::PlanItem>(&incoming)) {
    core::SessionRow row =
        core::SessionRow::make(core::RowType::Assistant, core::TextContent{plan->text, std::nullopt});
    if (child_item) {
      stamp_codex_child_thread(row, *item_thread, item_turn);
      return one(AdapterEvent::Message{std::move(row)});
    }
    if (is_out_of_turn(state_, item_turn)) {
      stamp_codex_turn(row, item_thread, item_turn, true);
      return one(AdapterEvent::Message{std::move(row)});
    }
    return one(AdapterEvent::PlanProposed{std::move(plan->item_id), std::move(plan->text)});
  }
  if (auto* error = std::get_if<I::AgentError>(&incoming)) {
    core::SessionRow row =
        error->will_retry
            ? core::SessionRow::make(
                  core::RowType::System,
                  core::SystemContent{"Codex is retrying after an error: " + error->message,
                                      core::SystemLevel::Warning})
            : core::SessionRow::make(core::RowType::Error,
                                     core::ErrorContent{error->message, error->error_code, true});
    if (error->raw_message) {
      row.metadata.emplace();
      row.metadata->emplace("raw_error", core::JsonValue(json(*error->raw_message)));
    }
    if (place.is_child(error->thread_id)) {
      stamp_codex_child_thread(row, *error->thread_id, error->turn_id);
    } else {
      stamp_codex_turn(row, error->thread_id, error->turn_id, is_out_of_turn(state_, error->turn_id));
    }
    return one(AdapterEvent::Message{std::move(row)});
  }

  // A JSON-RPC line gives its classified row, or nothing; any other line is
  // read by the event-stream reader.
  std::optional<core::SessionRow> row;
  if (auto* classified_row = std::get_if<I::Row>(&incoming)) row = std::move(classified_row->row);
  if (!row && !message->method && !message->id) return parse_general(line);
  if (!row) return ignored();

  // Step 7: rows.
  if (child_item) {
    stamp_codex_child_thread(*row, *item_thread, item_turn);
    return one(AdapterEvent::Message{std::move(*row)});
  }
  if (row->metadata) {
    auto thread = row->metadata->find("codex_thread_id");
    if (thread != row->metadata->end() && thread->second->is_string()) {
      std::optional<std::string> thread_id = thread->second->get<std::string>();
      if (place.is_child(thread_id)) {
        std::optional<std::string> turn;
        if (auto it = row->metadata->find("codex_turn_id");
            it != row->metadata->end() && it->second->is_string())
          turn = it->second->get<std::string>();
        stamp_codex_child_thread(*row, *thread_id, turn);
        return one(AdapterEvent::Message{std::move(*row)});
      }
    }
  }
  if (item_line) stamp_codex_turn(*row, item_thread, item_turn, is_out_of_turn(state_, item_turn));
  return finish_row(std::move(*row));
}

std::vector<AdapterEvent> CodexAdapter::finish_row(core::SessionRow row) {
  if (!is_marked(row) && (row.type == core::RowType::Assistant || row.type == core::RowType::TurnComplete))
    clear_streaming();
  if (row.type == core::RowType::TurnComplete) {
    state_.title_instruction_pending.set(false);
    state_.title_completion_pending.set(false);
    std::optional<core::JsonValue> completion;
    if (row.metadata) completion = core::JsonValue(core::json_object_of(*row.metadata));
    return one(AdapterEvent::TurnComplete{std::move(completion)});
  }
  return one(AdapterEvent::Message{std::move(row)});
}

Result<std::vector<AdapterEvent>, AdapterError> CodexAdapter::parse_general(std::string_view line) {
  // Lines that are not JSON-RPC (or whose classification failed) go to the
  // event-stream reader.
  auto row = read_codex_fallback_line(line);
  if (!row) return ignored();
  if (row->metadata) {
    auto thread = row->metadata->find("codex_thread_id");
    if (thread != row->metadata->end() && thread->second->is_string()) {
      ThreadPlace place{state_.root_thread_id.get()};
      std::optional<std::string> thread_id = thread->second->get<std::string>();
      if (place.is_child(thread_id)) {
        std::optional<std::string> turn;
        if (auto it = row->metadata->find("codex_turn_id");
            it != row->metadata->end() && it->second->is_string())
          turn = it->second->get<std::string>();
        stamp_codex_child_thread(*row, *thread_id, turn);
        return one(AdapterEvent::Message{std::move(*row)});
      }
    }
  }
  return finish_row(std::move(*row));
}

}  // namespace tavrin::adapters::codex
