#include "adapters/codex/turn_records.hpp"

#include <nlohmann/json.hpp>

#include "adapters/unicode_text.hpp"
#include "core/json_members.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::codex {

namespace {

using core::json_member;
using core::json_text;
using nlohmann::json;

// The first of the members that is present decides, whatever its type.
const json* first_present(const json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const json* value = json_member(object, key)) return value;
  }
  return nullptr;
}

std::optional<std::string> present_text(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_failed_call(const json& item) {
  if (auto status = json_text(item, "status")) {
    for (std::string_view failed : {"error", "failed", "declined", "canceled", "cancelled"}) {
      if (*status == failed) return true;
    }
  }
  if (const json* error = json_member(item, "error"); error && !error->is_null()) return true;
  return codex_result_reports_error(json_member(item, "result"), json_member(item, "output"));
}

void put_counters(json& record, std::string_view key, const CodexUsageCounters& counters) {
  json object = json::object();
  if (counters.input_tokens) object["input_tokens"] = *counters.input_tokens;
  if (counters.cached_input_tokens) object["cached_input_tokens"] = *counters.cached_input_tokens;
  if (counters.output_tokens) object["output_tokens"] = *counters.output_tokens;
  if (counters.reasoning_output_tokens) object["reasoning_output_tokens"] = *counters.reasoning_output_tokens;
  if (counters.total_tokens) object["total_tokens"] = *counters.total_tokens;
  record[std::string(key)] = std::move(object);
}

std::optional<std::uint64_t> minus_baseline(const std::optional<std::uint64_t>& current,
                                            const std::optional<std::uint64_t>& baseline) {
  if (!current || !baseline) return current;
  return *current >= *baseline ? *current - *baseline : 0;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

TitleToolEvent read_title_tool_value(const json& value) {
  if (!value.is_object()) return {TitleToolEvent::NotTitleTool{}};
  const json* item = nullptr;
  bool completed = false;
  const json* params = json_member(value, "params");
  if (auto method = json_text(value, "method");
      method && (*method == "item/completed" || *method == "item/started")) {
    completed = *method == "item/completed";
    item = params ? json_member(*params, "item") : nullptr;
  } else if (auto type = json_text(value, "type");
             type && (*type == "item.completed" || *type == "item.started")) {
    completed = *type == "item.completed";
    item = json_member(value, "item");
  } else {
    return {TitleToolEvent::NotTitleTool{}};
  }
  if (!item || !item->is_object()) return {TitleToolEvent::NotTitleTool{}};
  auto type = json_text(*item, "type");
  if (type != "mcp_tool_call" && type != "mcpToolCall") return {TitleToolEvent::NotTitleTool{}};
  if (present_text(first_present(*item, {"server", "serverName", "server_name"})) != "tavrin_internal")
    return {TitleToolEvent::NotTitleTool{}};
  if (present_text(first_present(*item, {"tool", "toolName", "tool_name", "name"})) != "tv_set_session_title")
    return {TitleToolEvent::NotTitleTool{}};

  std::optional<std::string> thread_id;
  const json* thread = nullptr;
  if (params) thread = first_present(*params, {"threadId", "thread_id"});
  if (!thread) thread = first_present(*item, {"threadId", "thread_id"});
  if (!thread) thread = first_present(value, {"threadId", "thread_id"});
  if (auto text = present_text(thread); text && !text->empty()) thread_id = std::move(text);

  if (!completed) return {TitleToolEvent::Started{std::move(thread_id)}};
  if (is_failed_call(*item)) return {TitleToolEvent::Completed{std::move(thread_id), std::nullopt, false}};
  std::optional<std::string> title;
  if (const json* result = json_member(*item, "result")) title = find_codex_title(*result);
  if (!title) {
    if (const json* output = json_member(*item, "output")) title = find_codex_title(*output);
  }
  if (!title) {
    if (const json* arguments = json_member(*item, "arguments")) {
      title = find_codex_title_argument(*arguments);
    } else if (const json* input = json_member(*item, "input")) {
      title = find_codex_title_argument(*input);
    }
  }
  return {TitleToolEvent::Completed{std::move(thread_id), std::move(title), true}};
}

TitleToolEvent read_title_tool_item(std::string_view line) {
  const json value = json::parse(core::trim(line), nullptr, false);
  if (value.is_discarded()) return {TitleToolEvent::NotTitleTool{}};
  return read_title_tool_value(value);
}

std::optional<std::string> sanitize_session_title(std::string_view title) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t at = 0; at < title.size();) {
    const CodePoint cp = decode_utf8_at(title, at);
    if (core::is_unicode_white_space(cp.value)) {
      if (!current.empty()) pieces.push_back(std::exchange(current, {}));
    } else {
      current.append(title.substr(at, cp.length));
    }
    at += cp.length;
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += pieces[i];
  }
  if (joined.empty()) return std::nullopt;

  // Code points with their byte offsets.
  std::vector<std::pair<char32_t, std::size_t>> points;
  for (std::size_t at = 0; at < joined.size();) {
    const CodePoint cp = decode_utf8_at(joined, at);
    if (is_control(cp.value)) return std::nullopt;
    points.emplace_back(cp.value, at);
    at += cp.length;
  }
  if (points.size() < kSessionTitleChars) return joined;
  for (std::size_t i = kSessionTitleChars - 1; i >= 1; --i) {
    if (core::is_unicode_white_space(points[i].first)) {
      return std::string(core::trim_end(std::string_view(joined).substr(0, points[i].second))) + "…";
    }
  }
  return joined.substr(0, points[kSessionTitleChars - 1].second) + "…";
}

bool is_out_of_turn(const CodexState& state, const std::optional<std::string>& turn_id) {
  if (!turn_id || turn_id->empty()) return false;
  if (auto active = state.active_turn_id.get()) return *active != *turn_id;
  if (state.finished_turns.with([&](const auto& finished) { return finished.contains(*turn_id); }))
    return true;
  return state.resumed.get();
}

void stamp_codex_turn(core::SessionRow& row, const std::optional<std::string>& thread_id,
                      const std::optional<std::string>& turn_id, bool out_of_turn) {
  const bool has_thread = thread_id && !thread_id->empty();
  const bool has_turn = turn_id && !turn_id->empty();
  if (!has_thread && !has_turn && !out_of_turn) return;
  if (!row.metadata) row.metadata.emplace();
  if (has_thread) (*row.metadata)["codex_thread_id"] = core::JsonValue(json(*thread_id));
  if (has_turn) (*row.metadata)["codex_turn_id"] = core::JsonValue(json(*turn_id));
  if (out_of_turn) (*row.metadata)["codex_out_of_turn"] = core::JsonValue(json(true));
}

void stamp_codex_child_thread(core::SessionRow& row, const std::string& child_thread_id,
                              const std::optional<std::string>& turn_id) {
  if (!row.metadata) row.metadata.emplace();
  (*row.metadata)["codex_child_thread_id"] = core::JsonValue(json(child_thread_id));
  if (turn_id && !turn_id->empty()) (*row.metadata)["codex_turn_id"] = core::JsonValue(json(*turn_id));
}

std::optional<json> build_turn_completion_record(CodexState& state,
                                                 const std::optional<std::string>& thread_id,
                                                 const CodexTurnRecord& turn) {
  json record = json::object();
  if (turn.status) record["turn_status"] = *turn.status;
  if (turn.error_message) record["turn_error"] = *turn.error_message;
  if (turn.error_code) record["turn_error_code"] = *turn.error_code;
  if (turn.duration_ms) record["duration_ms"] = *turn.duration_ms;
  if (turn.started_at) record["turn_started_at_unix"] = *turn.started_at;
  if (turn.completed_at) record["turn_completed_at_unix"] = *turn.completed_at;

  if (thread_id && turn.id) {
    auto usage = state.usage_cache.with([&](auto& cache) -> std::optional<CodexTokenUsage> {
      auto it = cache.find({*thread_id, *turn.id});
      if (it == cache.end()) return std::nullopt;
      CodexTokenUsage taken = std::move(it->second);
      cache.erase(it);
      return taken;
    });
    if (usage) {
      const CodexUsageCounters cumulative = usage->total.value_or(CodexUsageCounters{});
      put_counters(record, "usage", cumulative);
      auto previous = state.baseline_usage.with([&](auto& baselines) -> std::optional<CodexUsageCounters> {
        auto it = baselines.find(*thread_id);
        std::optional<CodexUsageCounters> before;
        if (it != baselines.end()) before = it->second;
        baselines.insert_or_assign(*thread_id, cumulative);
        return before;
      });
      CodexUsageCounters this_turn = cumulative;
      if (previous) {
        this_turn.total_tokens = minus_baseline(cumulative.total_tokens, previous->total_tokens);
        this_turn.input_tokens = minus_baseline(cumulative.input_tokens, previous->input_tokens);
        this_turn.cached_input_tokens =
            minus_baseline(cumulative.cached_input_tokens, previous->cached_input_tokens);
        this_turn.output_tokens = minus_baseline(cumulative.output_tokens, previous->output_tokens);
        this_turn.reasoning_output_tokens =
            minus_baseline(cumulative.reasoning_output_tokens, previous->reasoning_output_tokens);
      }
      const bool awaited_baseline =
          state.baseline_threads.with([&](auto& threads) { return threads.erase(*thread_id) > 0; });
      if (!awaited_baseline) put_counters(record, "turn_usage", this_turn);
      // The context now holds what the last request of the turn sent.
      std::optional<std::uint64_t> context;
      if (usage->last) context = usage->last->total_tokens;
      record["normalized_usage"] =
          normalized_usage_value(normalized_codex_usage(cumulative, usage->model_context_window, context));
    }
  }
  if (record.empty()) return std::nullopt;
  return record;
}

core::SessionRow build_subagent_lifecycle_row(const std::string& child_thread_id,
                                              const std::optional<std::string>& turn_id,
                                              const std::optional<std::string>& status,
                                              std::optional<std::uint64_t> started_at,
                                              std::optional<std::uint64_t> completed_at,
                                              std::optional<std::uint64_t> duration_ms) {
  json extra = {{"codex_child_thread_id", child_thread_id}};
  if (turn_id && !turn_id->empty()) extra["codex_turn_id"] = *turn_id;
  if (status) extra["subagent_status"] = normalize_codex_subagent_status(*status);
  if (started_at) extra["turn_started_at_unix"] = *started_at;
  if (completed_at) extra["turn_completed_at_unix"] = *completed_at;
  if (duration_ms) extra["duration_ms"] = *duration_ms;
  return build_codex_hidden_row("Codex subagent lifecycle", "subagent_lifecycle", extra);
}

std::vector<McpServerStatus> mcp_status_list(const std::map<std::string, std::string>& statuses) {
  std::vector<McpServerStatus> list;
  for (const auto& [name, status] : statuses) list.push_back({name, status});
  return list;
}

}  // namespace tavrin::adapters::codex
