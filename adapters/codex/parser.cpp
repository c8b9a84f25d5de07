// The Codex adapter's line parser: every line `codex app-server` prints
// becomes exactly one adapter event. Agent text deltas take a fast path into
// the stream buffer; responses complete waiting steers and title requests;
// everything else is classified and handed to the handler of its kind, which
// places it on the conversation's own (root) thread, a sub-agent's child
// thread or no thread, and turns it into its event.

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

using Events = std::vector<AdapterEvent>;
using Parsed = Result<Events, AdapterError>;
using I = CodexIncoming;

// One JSON line on its way through the handlers below.
struct Line {
  CodexAdapter& adapter;
  CodexState& state;
  std::string_view text;
  const json& value;
  ThreadPlace place;
};

// The steps of one line, in the order `parse_line` tries them.
std::optional<Events> text_delta(Line& line);
std::optional<Events> title_tool(Line& line);
std::optional<Events> own_response(Line& line, const core::JsonRpcIncoming& message);
Parsed dispatch(Line& line, const core::JsonRpcIncoming& message, CodexIncoming& incoming);
Parsed parse_general(CodexAdapter& adapter, std::string_view line);

}  // namespace

Result<std::vector<AdapterEvent>, AdapterError> CodexAdapter::parse_line(std::string_view text) {
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return parse_general(*this, text);
  Line line{*this, state_, text, value, ThreadPlace{state_.root_thread_id.get()}};
  if (auto events = text_delta(line)) return std::move(*events);
  if (auto events = title_tool(line)) return std::move(*events);
  auto message = core::JsonRpcIncoming::from_value(value);
  if (!message) return parse_general(*this, text);
  if (message->is_response()) {
    if (auto events = own_response(line, *message)) return std::move(*events);
  }
  auto classified = classify_codex_value(value);
  if (!classified) return parse_general(*this, text);
  return dispatch(line, *message, *classified);
}

namespace {

// ---- Before classification ----

// Agent text deltas, the most frequent lines, stream into the buffer of the
// active turn's message. None when the line is not a non-empty delta.
std::optional<Events> text_delta(Line& line) {
  if (line.text.find("agentMessage/delta") == std::string_view::npos || !line.value.is_object() ||
      json_text(line.value, "method") != "item/agentMessage/delta")
    return std::nullopt;
  const json* params = json_member(line.value, "params");
  auto delta = params ? json_text(*params, "delta") : std::nullopt;
  if (!delta || delta->empty()) return std::nullopt;
  if (line.place.is_child(non_empty(*params, "threadId"))) return ignored();
  if (auto turn = non_empty(*params, "turnId")) {
    auto active = line.state.active_turn_id.get();
    if (!active || *active != *turn) return ignored();
  }
  line.state.stream_text.with([&](std::string& text) {
    if (text.empty()) line.state.stream_message_id.set(core::Uuid::new_v4().to_string());
    text += *delta;
  });
  return one(AdapterEvent::TextDelta{std::move(*delta)});
}

// The session-title tool: its completion on the root thread names the
// session once. None when the line is not about the tool.
std::optional<Events> title_tool(Line& line) {
  TitleToolEvent title = read_title_tool_value(line.value);
  if (std::holds_alternative<TitleToolEvent::Started>(title.value)) return ignored();
  auto* completed = std::get_if<TitleToolEvent::Completed>(&title.value);
  if (!completed) return std::nullopt;
  if (!line.place.is_root(completed->thread_id)) {
    log::debug(kTarget, "Ignoring Codex startup-title tool completion without the active thread id");
    return ignored();
  }
  if (!completed->succeeded || !completed->title) return ignored();
  auto sanitized = sanitize_session_title(*completed->title);
  if (!sanitized) return ignored();
  if (!line.state.title_completion_pending.exchange(false)) return ignored();
  return one(AdapterEvent::SessionInfoUpdated{std::move(*sanitized), std::nullopt, true});
}

// Answers to the adapter's own requests: a steer's acknowledgement wakes its
// waiter; a title request's answer is only logged. None for other answers.
std::optional<Events> own_response(Line& line, const core::JsonRpcIncoming& message) {
  const std::string key = response_key(**message.id);
  auto waiter =
      line.state.pending_acks->with([&](auto& pending) -> std::optional<core::OneShotSender<SteerAck>> {
        auto it = pending.find(key);
        if (it == pending.end()) return std::nullopt;
        auto sender = std::move(it->second);
        pending.erase(it);
        return sender;
      });
  const json* error = message.error ? &message.error->get() : nullptr;
  if (waiter) {
    if (error) {
      (void)waiter->send(unexpected(AdapterError::protocol(json_text(*error, "message").value_or(""))));
    } else {
      (void)waiter->send(SteerAck{});
    }
    return ignored();
  }
  if (!line.state.title_set_requests.with([&](auto& requests) { return requests.erase(key) > 0; }))
    return std::nullopt;
  if (!error) {
    log::debug(kTarget, "Codex thread/name/set acknowledged");
  } else {
    const json* code = json_member(*error, "code");
    log::warn(kTarget, "Codex thread/name/set failed after Tavrin title persisted: {} (code {})",
              json_text(*error, "message").value_or(""), code ? code->dump() : std::string("null"));
  }
  return ignored();
}

// ---- Rows ----

// A parsed row as events: a turn's end clears the streaming state and the
// pending title work; an unmarked assistant row clears the streaming state.
Events finish_row(CodexAdapter& adapter, core::SessionRow row) {
  CodexState& state = adapter.state();
  if (!is_marked(row) && (row.type == core::RowType::Assistant || row.type == core::RowType::TurnComplete))
    adapter.clear_streaming();
  if (row.type == core::RowType::TurnComplete) {
    state.title_instruction_pending.set(false);
    state.title_completion_pending.set(false);
    std::optional<core::JsonValue> completion;
    if (row.metadata) completion = core::JsonValue(core::json_object_of(*row.metadata));
    return one(AdapterEvent::TurnComplete{std::move(completion)});
  }
  return one(AdapterEvent::Message{std::move(row)});
}

// A row whose metadata names a sub-agent's thread stays on that thread.
std::optional<Events> contain_child_row(const ThreadPlace& place, core::SessionRow& row) {
  if (!row.metadata) return std::nullopt;
  auto thread = row.metadata->find("codex_thread_id");
  if (thread == row.metadata->end() || !thread->second->is_string()) return std::nullopt;
  std::optional<std::string> thread_id = thread->second->get<std::string>();
  if (!place.is_child(thread_id)) return std::nullopt;
  std::optional<std::string> turn;
  if (auto it = row.metadata->find("codex_turn_id"); it != row.metadata->end() && it->second->is_string())
    turn = it->second->get<std::string>();
  stamp_codex_child_thread(row, *thread_id, turn);
  return one(AdapterEvent::Message{std::move(row)});
}

// Lines that are not JSON-RPC (or whose classification failed) go to the
// event-stream reader.
Parsed parse_general(CodexAdapter& adapter, std::string_view line) {
  auto row = read_codex_fallback_line(line);
  if (!row) return ignored();
  if (auto contained = contain_child_row(ThreadPlace{adapter.state().root_thread_id.get()}, *row))
    return std::move(*contained);
  return finish_row(adapter, std::move(*row));
}

// The thread and turn an item/started or item/completed line names.
struct ItemFrame {
  bool is_item_line = false;
  std::optional<std::string> thread;
  std::optional<std::string> turn;
};

ItemFrame item_frame(const json& value) {
  ItemFrame frame;
  if (auto method = json_text(value, "method"); method == "item/started" || method == "item/completed") {
    frame.is_item_line = true;
    if (const json* params = json_member(value, "params")) {
      frame.thread = non_empty(*params, "threadId");
      frame.turn = non_empty(*params, "turnId");
    }
  }
  return frame;
}

// ---- One handler per classified kind ----

Events turn_completed(Line& line, I::TurnCompleted& completed) {
  CodexState& state = line.state;
  if (line.place.is_child(completed.thread_id)) {
    const std::string& child = *completed.thread_id;
    state.usage_cache.with([&](auto& cache) {
      std::erase_if(cache, [&](const auto& entry) { return entry.first.first == child; });
    });
    state.baseline_usage.with([&](auto& baselines) { baselines.erase(child); });
    log::debug(kTarget, "Containing Codex turn/completed for non-active (child) thread {}", child);
    return one(AdapterEvent::Message{build_subagent_lifecycle_row(
        child, completed.turn.id, completed.turn.status, completed.turn.started_at,
        completed.turn.completed_at, completed.turn.duration_ms)});
  }
  if (line.place.is_skewed(completed.thread_id)) {
    log::debug(kTarget,
               "Ignoring Codex turn/completed with missing threadId while the root thread is known (skewed "
               "frame)");
    return ignored();
  }
  line.adapter.clear_streaming();
  state.title_instruction_pending.set(false);
  state.title_completion_pending.set(false);
  auto record = build_turn_completion_record(state, completed.thread_id, completed.turn);
  auto active = state.active_turn_id.take();
  state.finished_turns.with([&](auto& finished) {
    if (completed.turn.id && !completed.turn.id->empty()) finished.insert(*completed.turn.id);
    if (active) finished.insert(*active);
  });
  std::optional<core::JsonValue> completion;
  if (record) completion = core::JsonValue(std::move(*record));
  return one(AdapterEvent::TurnComplete{std::move(completion)});
}

// Usage is cached per thread and turn for the turn's completion record; the
// first report after a resume is the thread's baseline.
Events token_usage_updated(Line& line, I::TokenUsageUpdated& usage) {
  CodexState& state = line.state;
  if (!usage.turn_id) return ignored();
  if (state.baseline_thread.get() == usage.thread_id && !state.active_turn_id.get()) {
    if (usage.usage && usage.usage->total)
      state.baseline_usage.with(
          [&](auto& baselines) { baselines.insert_or_assign(usage.thread_id, *usage.usage->total); });
    state.baseline_thread.set(std::nullopt);
    state.baseline_threads.with([&](auto& threads) { threads.erase(usage.thread_id); });
  }
  if (usage.usage) {
    state.usage_cache.with([&](auto& cache) {
      auto& slot = cache[{usage.thread_id, *usage.turn_id}];
      if (slot != *usage.usage) slot = *usage.usage;
    });
  }
  return ignored();
}

Events rate_limits_updated(Line&, I::RateLimitsUpdated& limits) {
  return one(AdapterEvent::RateLimitsUpdated{std::move(limits.snapshot), limits.observed_at_ms});
}

Events turn_started(Line& line, I::TurnStarted& started) {
  if (line.place.is_child(started.thread_id)) {
    log::debug(kTarget, "Ignoring Codex turn/started for non-active (child) thread {}", *started.thread_id);
    return ignored();
  }
  if (line.place.is_skewed(started.thread_id)) {
    log::debug(
        kTarget,
        "Ignoring Codex turn/started with missing threadId while the root thread is known (skewed frame)");
    return ignored();
  }
  line.state.active_turn_id.set(started.turn_id);
  line.state.baseline_thread.set(std::nullopt);
  return one(AdapterEvent::TurnStarted{std::move(started.turn_id)});
}

Events thread_name_updated(Line& line, I::ThreadNameUpdated& named) {
  if (!line.place.is_root(named.thread_id)) {
    log::debug(kTarget, "Ignoring Codex thread/name/updated for non-active thread {}", named.thread_id);
    return ignored();
  }
  return one(AdapterEvent::SessionInfoUpdated{std::move(named.name), std::nullopt, false});
}

// Our own MCP servers are not shown; Codex's status words become ours.
Events mcp_server_status(Line& line, I::McpServerStatus& server) {
  if (line.place.is_child(server.thread_id)) return ignored();
  if (server.name == "tavrin_internal" || server.name == "tavrin") return ignored();
  if (server.error)
    log::warn("tavrin::codex", "MCP server {} reported {}: {}", server.name, server.status, *server.error);
  std::string status = server.status;
  if (status == "starting") status = "pending";
  if (status == "ready") status = "connected";
  auto list = line.state.mcp_server_status.with([&](auto& statuses) {
    statuses.insert_or_assign(server.name, status);
    return mcp_status_list(statuses);
  });
  return one(AdapterEvent::McpServersStatus{std::move(list)});
}

Events model_rerouted(Line& line, I::ModelRerouted& reroute) {
  if (line.place.is_child(reroute.thread_id)) return ignored();
  return one(AdapterEvent::Message{model_reroute_row(reroute)});
}

// An approval request of Codex; its method is kept until it is answered.
Parsed server_request(Line& line, I::ServerRequest& request) {
  auto request_id = server_request_id_text(request.message);
  if (!request_id) return unexpected(std::move(request_id.error()));
  const std::string method = request.message.method.value_or("unknown");
  remember_request_method(line.state, *request_id, method);
  AdapterEvent::PermissionRequest permission;
  permission.request_id = std::move(*request_id);
  permission.tool_name = approval_tool_name(method);
  const json* params = request.message.params ? &request.message.params->get() : nullptr;
  permission.description =
      (params ? json_text(*params, "command") : std::nullopt).value_or("Codex is requesting approval");
  if (request.message.params) permission.details = *request.message.params;
  return one(std::move(permission));
}

Parsed user_input_request(Line&, I::UserInputRequest& input) {
  auto question = read_user_input_request(input.message);
  if (!question) return unexpected(std::move(question.error()));
  return one(std::move(*question));
}

Events server_request_resolved(Line&, I::ServerRequestResolved& resolved) {
  return one(AdapterEvent::RequestCancelled{
      resolved.request_id->dump(-1, ' ', false, json::error_handler_t::replace)});
}

// A plan proposed in the turn; a sub-agent's or a late one is only a row.
Events plan_item(Line& line, I::PlanItem& plan) {
  const ItemFrame frame = item_frame(line.value);
  core::SessionRow row =
      core::SessionRow::make(core::RowType::Assistant, core::TextContent{plan.text, std::nullopt});
  if (line.place.is_child(frame.thread)) {
    stamp_codex_child_thread(row, *frame.thread, frame.turn);
    return one(AdapterEvent::Message{std::move(row)});
  }
  if (is_out_of_turn(line.state, frame.turn)) {
    stamp_codex_turn(row, frame.thread, frame.turn, true);
    return one(AdapterEvent::Message{std::move(row)});
  }
  return one(AdapterEvent::PlanProposed{std::move(plan.item_id), std::move(plan.text)});
}

Events agent_error(Line& line, I::AgentError& error) {
  core::SessionRow row =
      error.will_retry
          ? core::SessionRow::make(core::RowType::System,
                                   core::SystemContent{"Codex is retrying after an error: " + error.message,
                                                       core::SystemLevel::Warning})
          : core::SessionRow::make(core::RowType::Error,
                                   core::ErrorContent{error.message, error.error_code, true});
  if (error.raw_message) {
    row.metadata.emplace();
    row.metadata->emplace("raw_error", core::JsonValue(json(*error.raw_message)));
  }
  if (line.place.is_child(error.thread_id)) {
    stamp_codex_child_thread(row, *error.thread_id, error.turn_id);
  } else {
    stamp_codex_turn(row, error.thread_id, error.turn_id, is_out_of_turn(line.state, error.turn_id));
  }
  return one(AdapterEvent::Message{std::move(row)});
}

// A finished row from an item or a plan update, placed on its thread.
Events classified_row(Line& line, I::Row& classified) {
  core::SessionRow& row = classified.row;
  const ItemFrame frame = item_frame(line.value);
  if (line.place.is_child(frame.thread)) {
    stamp_codex_child_thread(row, *frame.thread, frame.turn);
    return one(AdapterEvent::Message{std::move(row)});
  }
  if (auto contained = contain_child_row(line.place, row)) return std::move(*contained);
  if (frame.is_item_line)
    stamp_codex_turn(row, frame.thread, frame.turn, is_out_of_turn(line.state, frame.turn));
  return finish_row(line.adapter, std::move(row));
}

// A JSON-RPC message that yields nothing is ignored; a JSON object that is
// no JSON-RPC message at all is read by the event-stream reader.
Parsed nothing(Line& line, const core::JsonRpcIncoming& message) {
  if (!message.method && !message.id) return parse_general(line.adapter, line.text);
  return ignored();
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Each classified kind goes to its handler.
Parsed dispatch(Line& line, const core::JsonRpcIncoming& message, CodexIncoming& incoming) {
  return std::visit(
      Overloaded{
          [&](I::TurnCompleted& m) -> Parsed { return turn_completed(line, m); },
          [&](I::TokenUsageUpdated& m) -> Parsed { return token_usage_updated(line, m); },
          [&](I::RateLimitsUpdated& m) -> Parsed { return rate_limits_updated(line, m); },
          [&](I::TurnStarted& m) -> Parsed { return turn_started(line, m); },
          [&](I::ThreadNameUpdated& m) -> Parsed { return thread_name_updated(line, m); },
          [&](I::McpServerStatus& m) -> Parsed { return mcp_server_status(line, m); },
          [&](I::ModelRerouted& m) -> Parsed { return model_rerouted(line, m); },
          [&](I::ServerRequest& m) -> Parsed { return server_request(line, m); },
          [&](I::UserInputRequest& m) -> Parsed { return user_input_request(line, m); },
          [&](I::ServerRequestResolved& m) -> Parsed { return server_request_resolved(line, m); },
          [&](I::PlanItem& m) -> Parsed { return plan_item(line, m); },
          [&](I::AgentError& m) -> Parsed { return agent_error(line, m); },
          [&](I::Row& m) -> Parsed { return classified_row(line, m); },
          [&](I::Response&) -> Parsed { return ignored(); },
          [&](I::Nothing&) -> Parsed { return nothing(line, message); },
      },
      incoming.value);
}

}  // namespace

}  // namespace tavrin::adapters::codex
