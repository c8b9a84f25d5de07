#include "adapters/codex/codex_records.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::codex {

using core::json_member;
using core::json_text;
using core::RowType;
using core::SessionRow;
using nlohmann::json;

namespace {

constexpr std::string_view kParserTarget = "tavrin_adapters::codex::parser";

std::string json_text_of(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> non_empty_text(const json& object, std::string_view key) {
  auto text = json_text(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> unsigned_member(const json& object, std::string_view key) {
  const json* value = json_member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
  const json* value = json_member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return value->get<std::int64_t>();
}

const json* first_present_key(const json& object, std::string_view key, std::string_view other) {
  if (const json* value = json_member(object, key)) return value;
  return json_member(object, other);
}

SessionRow make_row(RowType type, core::RowContent content, core::JsonMap metadata = {}) {
  SessionRow row = SessionRow::make(type, std::move(content));
  if (!metadata.empty()) row.metadata = std::move(metadata);
  return row;
}

core::ToolUseContent tool_use(std::string id, std::string name, core::JsonMap input) {
  return core::ToolUseContent{std::move(id), std::move(name), std::move(input)};
}

core::ToolResultContent tool_result(std::string id, bool success, std::optional<std::string> output,
                                    std::optional<std::string> error) {
  core::ToolResultContent content;
  content.tool_id = std::move(id);
  content.success = success;
  content.output = std::move(output);
  content.error = std::move(error);
  return content;
}

bool is_failed_status(std::string_view status) {
  return status == "error" || status == "failed" || status == "declined";
}

// ---- Item readers of the app-server form ----

std::optional<std::string> content_text(const json* value);

std::optional<std::string> text_parts(const json& array) {
  std::string joined;
  bool any = false;
  for (const auto& part : array) {
    if (!part.is_object() || json_text(part, "type") != "text") continue;
    auto text = json_text(part, "text");
    if (!text) continue;
    if (any) joined += "\n";
    joined += *text;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

std::optional<std::string> content_text(const json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) {
    if (value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
  }
  if (value->is_array()) {
    if (auto parts = text_parts(*value)) return parts;
    return json_text_of(*value);
  }
  if (value->is_object()) {
    if (const json* content = json_member(*value, "content"); content && content->is_array()) {
      if (auto parts = text_parts(*content)) return parts;
    }
    for (std::string_view key : {"structuredContent", "structured_content"}) {
      const json* structured = json_member(*value, key);
      if (!structured) continue;
      if (structured->is_null() ||
          (structured->is_string() && structured->get_ref<const std::string&>().empty()))
        continue;
      if (structured->is_string()) return structured->get<std::string>();
      return json_text_of(*structured);
    }
    return json_text_of(*value);
  }
  return json_text_of(*value);
}

std::optional<std::string> error_message(const json& item) {
  if (const json* error = json_member(item, "error"); error && error->is_object()) {
    if (auto message = non_empty_text(*error, "message")) return message;
  }
  return read_codex_item_error(item);
}

bool object_reports_error(const json* value) {
  if (!value || !value->is_object()) return false;
  if (const json* flag = json_member(*value, "isError")) return *flag == true;
  if (const json* flag = json_member(*value, "is_error")) return *flag == true;
  return false;
}

std::string mcp_failure_text(const std::optional<std::string>& output,
                             const std::optional<std::string>& status) {
  if (output) return *output;
  return "MCP tool call failed with status '" + status.value_or("unknown") + "'";
}

std::optional<std::string> captured_output(const json& item, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const json* value = json_member(item, key);
    if (!value || value->is_null()) continue;
    if (value->is_string()) {
      if (value->get_ref<const std::string&>().empty()) continue;
      return value->get<std::string>();
    }
    return json_text_of(*value);
  }
  return std::nullopt;
}

SessionRow command_row(const json& item, const std::string& item_id, bool completed) {
  const std::string command = json_text(item, "command").value_or("unknown command");
  if (!completed) {
    core::JsonMap input;
    input.emplace("command", core::JsonValue(json(command)));
    return make_row(RowType::ToolUse, tool_use(item_id, "CommandExecution", std::move(input)));
  }
  auto output = captured_output(item, {"aggregatedOutput", "output", "aggregated_output"});
  auto exit_code = integer_member(item, "exitCode");
  if (!exit_code) exit_code = integer_member(item, "exit_code");
  const std::string status = json_text(item, "status").value_or("in_progress");
  auto error = read_codex_item_error(item);
  const bool success = !is_failed_status(status) && !error && (!exit_code || *exit_code == 0);
  auto failure = describe_codex_command_failure(success, status, exit_code, error, output);
  std::string shown = "$ " + command;
  if (output) shown += "\n" + *output;
  return make_row(RowType::ToolResult, tool_result(item_id, success, std::move(shown), std::move(failure)));
}

SessionRow file_change_row(const json& item, const std::string& item_id, bool completed) {
  const json* first = nullptr;
  if (const json* changes = json_member(item, "changes"); changes && changes->is_array() && !changes->empty())
    first = &(*changes)[0];
  const auto from_item_or_change = [&](std::string_view key) -> std::optional<std::string> {
    if (auto value = json_text(item, key)) return value;
    if (first) return json_text(*first, key);
    return std::nullopt;
  };
  const std::string path = from_item_or_change("path").value_or("unknown");
  if (!completed) {
    core::JsonMap input;
    input.emplace("file_path", core::JsonValue(json(path)));
    if (auto diff = from_item_or_change("diff")) input.emplace("diff", core::JsonValue(json(*diff)));
    return make_row(RowType::ToolUse, tool_use(item_id, "FileChange", std::move(input)));
  }
  auto status = from_item_or_change("status");
  auto error = read_codex_item_error(item);
  const bool success = (!status || !is_failed_status(*status)) && !error;
  return make_row(RowType::ToolResult,
                  tool_result(item_id, success, "Applied changes to " + path, std::move(error)));
}

core::JsonMap codex_tool_input_map(const json& item) {
  return core::json_map_of(read_codex_tool_input(item));
}

SessionRow mcp_tool_row(const json& item, const std::string& item_id) {
  std::string name = json_text(item, "toolName").value_or(json_text(item, "tool").value_or("unknown"));
  auto output = content_text(json_member(item, "output"));
  if (!output) output = content_text(json_member(item, "result"));
  auto error = error_message(item);
  if (!output && !error)
    return make_row(RowType::ToolUse, tool_use(item_id, std::move(name), codex_tool_input_map(item)));
  auto status = json_text(item, "status");
  const bool failed_status =
      status && (is_failed_status(*status) || *status == "canceled" || *status == "cancelled");
  if (error) return make_row(RowType::ToolResult, tool_result(item_id, false, output, std::move(error)));
  if (failed_status || codex_result_reports_error(json_member(item, "result"), json_member(item, "output")))
    return make_row(RowType::ToolResult,
                    tool_result(item_id, false, output, mcp_failure_text(output, status)));
  return make_row(RowType::ToolResult, tool_result(item_id, true, std::move(output), std::nullopt));
}

std::optional<std::string> subagent_name(const json& item) {
  auto path = json_text(item, "agentPath");
  if (!path) return std::nullopt;
  std::string_view trimmed = *path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  if (slash != std::string_view::npos) trimmed = trimmed.substr(slash + 1);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void put_parent(json& object, const std::optional<std::string>& thread,
                const std::optional<std::string>& turn) {
  if (thread) object["parent_thread_id"] = *thread;
  if (turn) object["parent_turn_id"] = *turn;
}

json agents_object(const json* states) {
  json agents = json::object();
  if (!states || !states->is_object()) return agents;
  for (auto it = states->begin(); it != states->end(); ++it) {
    json entry = {
        {"status", normalize_codex_subagent_status(
                       it.value().is_object() ? non_empty_text(it.value(), "status").value_or("") : "")}};
    if (it.value().is_object()) {
      if (auto message = non_empty_text(it.value(), "message")) entry["message"] = *message;
    }
    agents[it.key()] = std::move(entry);
  }
  return agents;
}

std::vector<std::string> string_elements(const json* array) {
  std::vector<std::string> texts;
  if (!array || !array->is_array()) return texts;
  for (const auto& element : *array) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::string fnv1a_hex(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

std::optional<std::string> title_from_argument(const json& value);

}  // namespace

// ---- Turns and items ----

CodexTurnRecord read_codex_turn_record(const json& turn) {
  CodexTurnRecord record;
  if (!turn.is_object()) return record;
  record.id = json_text(turn, "id");
  record.status = json_text(turn, "status");
  if (const json* error = json_member(turn, "error"); error && error->is_object()) {
    if (auto message = json_text(*error, "message")) {
      UnwrappedError unwrapped = unwrap_codex_error_text(*message);
      record.error_message = std::move(unwrapped.message);
      record.error_code = std::move(unwrapped.code);
    }
  }
  record.started_at = unsigned_member(turn, "startedAt");
  record.completed_at = unsigned_member(turn, "completedAt");
  record.duration_ms = unsigned_member(turn, "durationMs");
  return record;
}

CodexItemOutcome read_codex_item(const json& params, bool completed) {
  const json* item = json_member(params, "item");
  if (!item) return std::monostate{};
  const std::string type = json_text(*item, "type").value_or("");
  std::string item_id;
  if (auto id = json_text(*item, "id")) {
    item_id = *id;
  } else if (auto call = json_text(*item, "callId")) {
    item_id = *call;
  }
  const auto parent_thread = non_empty_text(params, "threadId");
  const auto parent_turn = non_empty_text(params, "turnId");

  if (type == "agentMessage") {
    auto text = non_empty_text(*item, "text");
    if (!text) return std::monostate{};
    core::JsonMap metadata;
    if (auto phase = non_empty_text(*item, "phase"))
      metadata.emplace("codex_agent_message_phase", core::JsonValue(json(*phase)));
    return make_row(RowType::Assistant, core::TextContent{std::move(*text), std::nullopt},
                    std::move(metadata));
  }
  if (type == "reasoning") {
    auto text = non_empty_text(*item, "text");
    if (!text) return std::monostate{};
    return make_row(RowType::Thinking, core::ThinkingContent{std::move(*text), true, std::nullopt});
  }
  if (type == "commandExecution") return command_row(*item, item_id, completed);
  if (type == "fileChange") return file_change_row(*item, item_id, completed);
  if (type == "mcpToolCall") return mcp_tool_row(*item, item_id);
  if (type == "plan") {
    auto text = non_empty_text(*item, "text");
    if (!completed || !text) return std::monostate{};
    return CodexPlanItem{item_id, std::move(*text)};
  }
  if (type == "contextCompaction") {
    if (!completed) return std::monostate{};
    json extra = json::object();
    if (!item_id.empty()) extra["codex_item_id"] = item_id;
    return build_codex_hidden_row("Codex context compaction", "context_compaction", extra);
  }
  if (type == "subAgentActivity") {
    if (!completed) return std::monostate{};
    auto name = subagent_name(*item);
    auto kind = json_text(*item, "kind");
    json subagent = json::object();
    if (!item_id.empty()) subagent["call_id"] = item_id;
    if (auto thread = non_empty_text(*item, "agentThreadId")) subagent["agent_thread_id"] = *thread;
    if (auto path = non_empty_text(*item, "agentPath")) subagent["agent_path"] = *path;
    if (name) subagent["name"] = *name;
    subagent["status"] =
        !kind || *kind == "started" ? std::string("running") : normalize_codex_subagent_status(*kind);
    put_parent(subagent, parent_thread, parent_turn);
    return build_codex_hidden_row("Codex subagent started: " + name.value_or("subagent"), "subagent_activity",
                                  json{{"codex_subagent", std::move(subagent)}});
  }
  if (type == "collabAgentToolCall") {
    if (!completed) return std::monostate{};
    json collab = json::object();
    if (!item_id.empty()) collab["call_id"] = item_id;
    if (auto tool = non_empty_text(*item, "tool")) collab["tool"] = *tool;
    if (auto status = non_empty_text(*item, "status"))
      collab["status"] = normalize_codex_subagent_status(*status);
    if (auto sender = non_empty_text(*item, "senderThreadId")) collab["sender_thread_id"] = *sender;
    if (auto receivers = string_elements(json_member(*item, "receiverThreadIds")); !receivers.empty())
      collab["receiver_thread_ids"] = receivers;
    if (auto prompt = non_empty_text(*item, "prompt")) collab["prompt"] = *prompt;
    if (json agents = agents_object(json_member(*item, "agentsStates")); !agents.empty())
      collab["agents"] = std::move(agents);
    put_parent(collab, parent_thread, parent_turn);
    return build_codex_hidden_row("Codex collaboration tool call", "collab_tool_call",
                                  json{{"codex_collab", std::move(collab)}});
  }
  if (type == "userMessage") return std::monostate{};
  log::warn(kParserTarget, "Unknown Codex item type in JSON-RPC: {}", type);
  return std::monostate{};
}

// ---- Errors ----

UnwrappedError unwrap_codex_error_text(std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  if (trimmed.starts_with('{')) {
    const json document = json::parse(trimmed, nullptr, false);
    const json* error = document.is_object() ? json_member(document, "error") : nullptr;
    if (error && error->is_object()) {
      if (auto message = non_empty_text(*error, "message")) {
        std::optional<std::string> status;
        if (const json* value = json_member(document, "status")) {
          if (value->is_number_integer()) status = value->dump();
          if (value->is_string()) status = value->get<std::string>();
        }
        auto type = json_text(*error, "type");
        std::optional<std::string> code;
        if (status && type) {
          code = *status + " " + *type;
        } else if (status) {
          code = status;
        } else if (type) {
          code = type;
        }
        return {std::move(*message), std::move(code)};
      }
    }
  }
  return {std::string(text), std::nullopt};
}

// ---- Plans ----

SessionRow build_codex_plan_snapshot_row(const json& plan, const std::optional<std::string>& explanation,
                                         const std::optional<std::string>& thread_id,
                                         const std::optional<std::string>& turn_id) {
  json steps = json::array();
  std::map<std::string, std::size_t> seen;
  if (plan.is_array()) {
    for (const auto& entry : plan) {
      const std::string step = json_text(entry, "step").value_or("");
      const std::string status = json_text(entry, "status").value_or("");
      std::string id = fnv1a_hex(step);
      const std::size_t occurrence = seen[step]++;
      if (occurrence > 0) id += "-" + std::to_string(occurrence);
      steps.push_back({{"id", std::move(id)}, {"step", step}, {"status", status}});
    }
  }
  json extra = json::object();
  const std::size_t count = steps.size();
  extra["codex_plan"] = std::move(steps);
  if (explanation && !explanation->empty()) extra["codex_plan_explanation"] = *explanation;
  if (thread_id) extra["codex_thread_id"] = *thread_id;
  if (turn_id) extra["codex_turn_id"] = *turn_id;
  return build_codex_hidden_row("Codex plan updated (" + std::to_string(count) + " steps)", "plan_snapshot",
                                extra);
}

std::vector<CodexPlanStep> read_codex_task_list(const json& items) {
  std::vector<CodexPlanStep> steps;
  if (!items.is_array()) return steps;
  for (const auto& entry : items) {
    const bool done = core::json_bool(entry, "completed").value_or(false);
    steps.push_back({json_text(entry, "text").value_or(""), done ? "completed" : "pending"});
  }
  return steps;
}

// ---- Rate limits and usage ----

namespace {

std::optional<RateLimitWindow> read_rate_limit_window(const json* value, std::string name) {
  if (!value || !value->is_object()) return std::nullopt;
  const json* used = first_present_key(*value, "used_percent", "usedPercent");
  if (!used || !used->is_number()) return std::nullopt;
  RateLimitWindow window;
  window.id = std::move(name);
  window.used_percent = used->get<double>();
  if (const json* minutes = first_present_key(*value, "window_minutes", "windowDurationMins");
      minutes && minutes->is_number_integer()) {
    const bool non_negative = minutes->is_number_unsigned() || minutes->get<std::int64_t>() >= 0;
    if (non_negative && minutes->get<std::uint64_t>() < 4294967296ULL)
      window.window_minutes = static_cast<std::uint32_t>(minutes->get<std::uint64_t>());
  }
  if (const json* resets = first_present_key(*value, "resets_at", "resetsAt");
      resets && resets->is_number_integer()) {
    const bool non_negative = resets->is_number_unsigned() || resets->get<std::int64_t>() >= 0;
    if (non_negative) {
      const std::uint64_t seconds = resets->get<std::uint64_t>();
      if (seconds <= std::numeric_limits<std::uint64_t>::max() / 1000) window.resets_at_ms = seconds * 1000;
    }
  }
  return window;
}

// Reads the counters of an object or a positional array; a duplicate field
// or a count that is not a non-negative 64-bit integer fails the whole read.
std::optional<CodexUsageCounters> read_counters_strict(const json& value) {
  CodexUsageCounters counters;
  std::optional<std::uint64_t>* fields[] = {&counters.total_tokens, &counters.input_tokens,
                                            &counters.cached_input_tokens, &counters.output_tokens,
                                            &counters.reasoning_output_tokens};
  const auto read_count = [](const json& count, std::optional<std::uint64_t>& field) {
    if (count.is_null()) return true;
    if (count.is_number_unsigned()) {
      field = count.get<std::uint64_t>();
      return true;
    }
    if (count.is_number_integer() && count.get<std::int64_t>() >= 0) {
      field = static_cast<std::uint64_t>(count.get<std::int64_t>());
      return true;
    }
    return false;
  };
  if (value.is_array()) {
    if (value.size() > 5) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!read_count(value[i], *fields[i])) return std::nullopt;
    }
    return counters;
  }
  if (!value.is_object()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"totalTokens", "total_tokens"},
      {"inputTokens", "input_tokens"},
      {"cachedInputTokens", "cached_input_tokens"},
      {"outputTokens", "output_tokens"},
      {"reasoningOutputTokens", "reasoning_output_tokens"}};
  for (std::size_t i = 0; i < 5; ++i) {
    const json* camel = json_member(value, kKeys[i].first);
    const json* snake = json_member(value, kKeys[i].second);
    if (camel && snake) return std::nullopt;
    const json* count = camel ? camel : snake;
    if (count && !read_count(*count, *fields[i])) return std::nullopt;
  }
  return counters;
}

}  // namespace

std::optional<RateLimitSnapshot> read_codex_rate_limits(const json& value) {
  if (!value.is_object()) return std::nullopt;
  std::string limit_id = "codex";
  if (const json* id = first_present_key(value, "limit_id", "limitId"); id && id->is_string()) {
    if (*id != "codex") return std::nullopt;
  }
  RateLimitSnapshot snapshot;
  if (auto primary = read_rate_limit_window(json_member(value, "primary"), limit_id))
    snapshot.windows.push_back(std::move(*primary));
  if (auto secondary = read_rate_limit_window(json_member(value, "secondary"), limit_id + ":secondary"))
    snapshot.windows.push_back(std::move(*secondary));
  if (const json* plan = first_present_key(value, "plan_type", "planType"); plan && plan->is_string())
    snapshot.plan_type = plan->get<std::string>();
  return snapshot;
}

std::optional<CodexTokenUsage> read_codex_token_usage(const json& value) {
  CodexTokenUsage usage;
  const auto read_part = [](const json* part, std::optional<CodexUsageCounters>& field) {
    if (!part || part->is_null()) return true;
    auto counters = read_counters_strict(*part);
    if (!counters) return false;
    field = std::move(*counters);
    return true;
  };
  const auto read_window = [&](const json* window) {
    if (!window || window->is_null()) return true;
    if (window->is_number_unsigned()) {
      usage.model_context_window = window->get<std::uint64_t>();
      return true;
    }
    if (window->is_number_integer() && window->get<std::int64_t>() >= 0) {
      usage.model_context_window = static_cast<std::uint64_t>(window->get<std::int64_t>());
      return true;
    }
    return false;
  };
  if (value.is_array()) {
    if (value.size() > 3) return std::nullopt;
    const json* parts[3] = {nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < value.size(); ++i) parts[i] = &value[i];
    if (!read_part(parts[0], usage.total) || !read_part(parts[1], usage.last) || !read_window(parts[2]))
      return std::nullopt;
    return usage;
  }
  if (!value.is_object()) return std::nullopt;
  if (!read_part(json_member(value, "total"), usage.total) ||
      !read_part(json_member(value, "last"), usage.last) ||
      !read_window(json_member(value, "modelContextWindow")))
    return std::nullopt;
  return usage;
}

CodexUsageCounters read_codex_usage_counters(const json& usage) {
  CodexUsageCounters counters;
  const auto count = [&](std::string_view snake, std::string_view camel) -> std::optional<std::uint64_t> {
    if (auto value = unsigned_member(usage, snake)) return value;
    return unsigned_member(usage, camel);
  };
  counters.input_tokens = count("input_tokens", "inputTokens");
  counters.cached_input_tokens = count("cached_input_tokens", "cachedInputTokens");
  counters.output_tokens = count("output_tokens", "outputTokens");
  counters.reasoning_output_tokens = count("reasoning_output_tokens", "reasoningOutputTokens");
  counters.total_tokens = count("total_tokens", "totalTokens");
  return counters;
}

json codex_usage_json(const CodexUsageCounters& counters) {
  json object = json::object();
  if (counters.input_tokens) object["input_tokens"] = *counters.input_tokens;
  if (counters.cached_input_tokens) object["cached_input_tokens"] = *counters.cached_input_tokens;
  if (counters.output_tokens) object["output_tokens"] = *counters.output_tokens;
  if (counters.reasoning_output_tokens) object["reasoning_output_tokens"] = *counters.reasoning_output_tokens;
  if (counters.total_tokens) object["total_tokens"] = *counters.total_tokens;
  return object;
}

NormalizedUsage normalized_codex_usage(const CodexUsageCounters& counters,
                                       std::optional<std::uint64_t> model_context_window,
                                       std::optional<std::uint64_t> current_context_tokens) {
  NormalizedUsage usage;
  usage.input_tokens = counters.input_tokens;
  usage.cached_input_tokens = counters.cached_input_tokens;
  usage.output_tokens = counters.output_tokens;
  usage.reasoning_output_tokens = counters.reasoning_output_tokens;
  usage.total_tokens = counters.total_tokens;
  usage.semantics = UsageSemantics::Cumulative;
  usage.token_shape = TokenShape::Inclusive;
  usage.current_context_tokens = current_context_tokens;
  usage.model_context_window = model_context_window;
  return usage;
}

// ---- Rows ----

SessionRow build_codex_hidden_row(std::string text, std::string_view kind, const json& extra) {
  core::JsonMap metadata;
  metadata.emplace("transcript_hidden", core::JsonValue(json(true)));
  metadata.emplace("codex_row_kind", core::JsonValue(json(kind)));
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it)
      metadata.insert_or_assign(it.key(), core::JsonValue(it.value()));
  }
  SessionRow row =
      SessionRow::make(RowType::System, core::SystemContent{std::move(text), core::SystemLevel::Info});
  row.metadata = std::move(metadata);
  return row;
}

SessionRow build_codex_collab_row(const std::string& item_id, const std::optional<std::string>& tool,
                                  const std::optional<std::string>& status,
                                  const std::optional<std::string>& sender_thread_id,
                                  const std::vector<std::string>& receiver_thread_ids,
                                  const std::optional<std::string>& prompt, const json& agents_states) {
  json collab = json::object();
  if (!item_id.empty()) collab["call_id"] = item_id;
  if (tool && !tool->empty()) collab["tool"] = *tool;
  if (status && !status->empty()) collab["status"] = normalize_codex_subagent_status(*status);
  if (sender_thread_id && !sender_thread_id->empty()) collab["sender_thread_id"] = *sender_thread_id;
  if (!receiver_thread_ids.empty()) collab["receiver_thread_ids"] = receiver_thread_ids;
  if (prompt && !prompt->empty()) collab["prompt"] = *prompt;
  if (json agents = agents_object(&agents_states); !agents.empty()) collab["agents"] = std::move(agents);
  return build_codex_hidden_row("Codex collaboration tool call", "collab_tool_call",
                                json{{"codex_collab", std::move(collab)}});
}

// ---- Titles, tool calls, statuses ----

namespace {

std::optional<std::string> title_from_argument(const json& value) {
  if (value.is_string()) {
    const json parsed = json::parse(value.get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return title_from_argument(parsed);
  }
  if (value.is_object()) return json_text(value, "title");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_codex_title(const json& value) {
  if (value.is_string()) {
    const json parsed = json::parse(value.get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return find_codex_title(parsed);
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto title = find_codex_title(element)) return title;
    }
    return std::nullopt;
  }
  if (value.is_object()) {
    if (auto title = json_text(value, "title")) return title;
    for (std::string_view key : {"structuredContent", "structured_content", "content", "text", "value"}) {
      if (const json* inner = json_member(value, key)) {
        if (auto title = find_codex_title(*inner)) return title;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_codex_title_argument(const json& value) {
  return title_from_argument(value);
}

bool codex_result_reports_error(const json* result, const json* output) {
  return object_reports_error(result) || object_reports_error(output);
}

std::string normalize_codex_subagent_status(std::string_view status) {
  if (status == "error" || status == "failed" || status == "errored" || status == "notFound") return "failed";
  if (status == "running" || status == "inProgress" || status == "in_progress" || status == "pendingInit")
    return "running";
  if (status == "completed") return "succeeded";
  return std::string(status);
}

json read_codex_tool_input(const json& item) {
  if (const json* input = json_member(item, "input"); input && input->is_object()) return *input;
  if (const json* arguments = json_member(item, "arguments")) {
    if (arguments->is_object()) return *arguments;
    if (arguments->is_string()) {
      json parsed = json::parse(arguments->get_ref<const std::string&>(), nullptr, false);
      if (parsed.is_object()) return parsed;
    }
  }
  return json::object();
}

std::optional<std::string> read_codex_tool_output(const json* value) {
  return content_text(value);
}

std::optional<std::string> read_codex_item_error(const json& item) {
  const json* error = json_member(item, "error");
  if (!error || error->is_null()) return std::nullopt;
  if (error->is_string()) {
    if (error->get_ref<const std::string&>().empty()) return std::nullopt;
    return error->get<std::string>();
  }
  return json_text_of(*error);
}

std::optional<std::string> describe_codex_command_failure(bool success, std::string_view status,
                                                          std::optional<std::int64_t> exit_code,
                                                          const std::optional<std::string>& error,
                                                          const std::optional<std::string>& output) {
  if (success) return std::nullopt;
  if (error) return error;
  if (output && !core::trim(*output).empty()) return output;
  if (status == "declined") return "Command was declined";
  if (exit_code) return "Command exited with code " + std::to_string(*exit_code);
  return "Command failed";
}

}  // namespace tavrin::adapters::codex
