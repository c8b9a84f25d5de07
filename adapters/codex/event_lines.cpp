#include "adapters/codex/event_lines.hpp"

#include <nlohmann/json.hpp>

#include "adapters/codex/codex_incoming.hpp"
#include "adapters/codex/codex_records.hpp"
#include "adapters/codex/turn_records.hpp"
#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::codex {

namespace {

using core::json_member;
using core::json_text;
using core::RowType;
using core::SessionRow;
using nlohmann::json;

constexpr std::string_view kParserTarget = "tavrin_adapters::codex::parser";

SessionRow system_row(std::string text, core::SystemLevel level) {
  return SessionRow::make(RowType::System, core::SystemContent{std::move(text), level});
}

SessionRow error_row(std::string message, std::optional<std::string> code) {
  return SessionRow::make(RowType::Error, core::ErrorContent{std::move(message), std::move(code), true});
}

// An event-stream line's type; the line's other members travel beside it.
struct CodexEventType {
  std::string type;

  static constexpr std::string_view record_name = "CodexEvent";
  static void fields(auto& f, auto& self) { f.field("type", self.type); }
};

SessionRow malformed_row(const std::string& message) {
  log::warn(kParserTarget, "Malformed JSON from Codex: {}", message);
  return system_row("Malformed agent output: " + message, core::SystemLevel::Warning);
}

std::optional<std::string> non_empty(const json& object, std::string_view key) {
  auto text = json_text(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string item_id_of(const json& item) {
  for (std::string_view key : {"call_id", "tool_call_id", "id"}) {
    if (auto id = json_text(item, key)) return *id;
  }
  return "";
}

std::optional<std::string> command_output(const json& item) {
  for (std::string_view key : {"aggregated_output", "aggregatedOutput", "output"}) {
    const json* value = json_member(item, key);
    if (!value || value->is_null()) continue;
    if (value->is_string()) {
      if (value->get_ref<const std::string&>().empty()) continue;
      return value->get<std::string>();
    }
    return value->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return std::nullopt;
}

std::optional<std::int64_t> exit_code_of(const json& item) {
  for (std::string_view key : {"exit_code", "exitCode"}) {
    const json* value = json_member(item, key);
    if (value && value->is_number_integer()) return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<SessionRow> item_row(const json& item, bool completed) {
  const std::string type = json_text(item, "type").value_or("");
  const std::string id = item_id_of(item);
  if (type == "agent_message") {
    auto text = non_empty(item, "text");
    if (!text) return std::nullopt;
    return SessionRow::make(RowType::Assistant, core::TextContent{std::move(*text), std::nullopt});
  }
  if (type == "reasoning") {
    auto text = non_empty(item, "text");
    if (!text) return std::nullopt;
    return SessionRow::make(RowType::Thinking, core::ThinkingContent{std::move(*text), true, std::nullopt});
  }
  if (type == "todo_list") {
    json plan = json::array();
    const json* items = json_member(item, "items");
    for (const auto& step : read_codex_task_list(items ? *items : json::array()))
      plan.push_back({{"step", step.step}, {"status", step.status}});
    return build_codex_plan_snapshot_row(plan, std::nullopt, std::nullopt, std::nullopt);
  }
  if (type == "plan_update")
    return system_row(json_text(item, "text").value_or("Plan updated"), core::SystemLevel::Info);
  if (type == "file_change") {
    core::JsonMap input;
    input.emplace("file_path", core::JsonValue(json(json_text(item, "path").value_or("unknown"))));
    if (auto diff = json_text(item, "diff")) input.emplace("diff", core::JsonValue(json(*diff)));
    return SessionRow::make(RowType::ToolUse, core::ToolUseContent{id, "FileChange", std::move(input)});
  }
  if (type == "web_search") {
    core::JsonMap input;
    input.emplace("query", core::JsonValue(json(json_text(item, "query").value_or("search"))));
    return SessionRow::make(RowType::ToolUse, core::ToolUseContent{id, "WebSearch", std::move(input)});
  }
  if (type == "mcp_tool_call") {
    std::string name =
        json_text(item, "tool_name")
            .value_or(json_text(item, "tool").value_or(json_text(item, "name").value_or("unknown")));
    auto output = read_codex_tool_output(json_member(item, "output"));
    auto result = read_codex_tool_output(json_member(item, "result"));
    const std::string status = json_text(item, "status").value_or("in_progress");
    if (!output && !result)
      return SessionRow::make(
          RowType::ToolUse,
          core::ToolUseContent{id, std::move(name), core::json_map_of(read_codex_tool_input(item))});
    const bool failed_status = status == "error" || status == "failed";
    core::ToolResultContent content;
    content.tool_id = id;
    content.output = output ? output : result;
    if (!output && failed_status) content.output = "MCP tool call failed with status '" + status + "'";
    content.success = !output && !failed_status;
    return SessionRow::make(RowType::ToolResult, std::move(content));
  }
  if (type == "command_execution") {
    const std::string command = json_text(item, "command").value_or("unknown command");
    if (!completed) {
      core::JsonMap input;
      input.emplace("command", core::JsonValue(json(command)));
      return SessionRow::make(RowType::ToolUse,
                              core::ToolUseContent{id, "CommandExecution", std::move(input)});
    }
    auto output = command_output(item);
    auto exit_code = exit_code_of(item);
    const std::string status = json_text(item, "status").value_or("in_progress");
    auto error = read_codex_item_error(item);
    const bool success = status != "error" && status != "failed" && status != "declined" && !error &&
                         (!exit_code || *exit_code == 0);
    core::ToolResultContent content;
    content.tool_id = id;
    content.success = success;
    content.output = output ? "$ " + command + "\n" + *output : "$ " + command;
    content.error = describe_codex_command_failure(success, status, exit_code, error, output);
    return SessionRow::make(RowType::ToolResult, std::move(content));
  }
  if (type == "collab_tool_call") {
    if (!completed) return std::nullopt;
    std::vector<std::string> receivers;
    if (const json* ids = json_member(item, "receiver_thread_ids"); ids && ids->is_array()) {
      for (const auto& element : *ids) {
        if (element.is_string()) receivers.push_back(element.get<std::string>());
      }
    }
    const json* states = json_member(item, "agents_states");
    return build_codex_collab_row(id, json_text(item, "tool"), json_text(item, "status"),
                                  json_text(item, "sender_thread_id"), receivers, json_text(item, "prompt"),
                                  states ? *states : json::object());
  }
  log::warn(kParserTarget, "Unknown Codex item type: {}", type);
  return system_row("Unknown Codex item type: " + type, core::SystemLevel::Warning);
}

std::optional<SessionRow> from_jsonrpc(const json& value) {
  auto classified = classify_codex_value(value);
  if (!classified) {
    log::warn(kParserTarget, "Skipping unparseable JSON-RPC line: {}", classified.error().display());
    return std::nullopt;
  }
  if (auto* row = std::get_if<CodexIncoming::Row>(&classified->value)) return std::move(row->row);
  if (std::holds_alternative<CodexIncoming::TurnCompleted>(classified->value))
    return SessionRow::make(RowType::TurnComplete,
                            core::SystemContent{"Turn completed", core::SystemLevel::Info});
  if (auto* error = std::get_if<CodexIncoming::AgentError>(&classified->value)) {
    if (error->will_retry)
      return system_row("Codex is retrying after an error: " + error->message, core::SystemLevel::Warning);
    SessionRow row = error_row(error->message, error->error_code);
    if (error->raw_message) {
      row.metadata.emplace();
      row.metadata->emplace("raw_error", core::JsonValue(json(*error->raw_message)));
    }
    return row;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SessionRow> convert_codex_event(std::string_view type, const json& event) {
  if (type == "error") return error_row(json_text(event, "message").value_or("Unknown error"), std::nullopt);
  if (type == "turn.failed") {
    std::optional<std::string> message;
    if (const json* error = json_member(event, "error")) message = json_text(*error, "message");
    if (!message) message = json_text(event, "message");
    return error_row(message.value_or("Turn failed"), std::string("turn_failed"));
  }
  if (type == "thread.started" || type == "turn.started") return std::nullopt;
  if (type == "turn.completed") {
    SessionRow row = SessionRow::make(RowType::TurnComplete,
                                      core::SystemContent{"Turn completed", core::SystemLevel::Info});
    core::JsonMap metadata;
    if (const json* usage = json_member(event, "usage")) {
      metadata.emplace("usage", core::JsonValue(*usage));
      metadata.emplace("normalized_usage",
                       core::JsonValue(normalized_usage_value(normalized_codex_usage(
                           read_codex_usage_counters(*usage), std::nullopt, std::nullopt))));
    } else {
      metadata.emplace("normalized_usage", core::JsonValue(normalized_usage_value(normalized_codex_usage(
                                               CodexUsageCounters{}, std::nullopt, std::nullopt))));
    }
    row.metadata = std::move(metadata);
    return row;
  }
  if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    const json* item = json_member(event, "item");
    if (!item || !item->is_object()) return std::nullopt;
    return item_row(*item, type == "item.completed");
  }
  log::warn(kParserTarget, "Unknown Codex event type: {}", type);
  return std::nullopt;
}

std::optional<SessionRow> read_codex_fallback_line(std::string_view raw) {
  const std::string_view line = core::trim(raw);
  if (line.empty()) return std::nullopt;
  const json value = json::parse(line, nullptr, false);
  if (!value.is_discarded() &&
      !std::holds_alternative<TitleToolEvent::NotTitleTool>(read_title_tool_value(value).value))
    return std::nullopt;

  bool jsonrpc = false;
  if (!value.is_discarded()) {
    if (auto message = core::JsonRpcIncoming::from_value(value); message && (message->method || message->id))
      jsonrpc = true;
  }
  if (!jsonrpc && line.find("\"method\"") != std::string_view::npos) jsonrpc = true;
  if (jsonrpc) {
    if (value.is_discarded()) {
      auto parsed = core::JsonRpcIncoming::deserialize(line);
      log::warn(kParserTarget, "Skipping unparseable JSON-RPC line: {}",
                AdapterError::json(parsed ? std::string("invalid JSON") : parsed.error()).display());
      return std::nullopt;
    }
    return from_jsonrpc(value);
  }

  if (value.is_discarded()) {
    std::string message;
    try {
      const json unused = json::parse(line);
      message = unused.dump();
    } catch (const json::exception& e) {
      message = e.what();
    }
    return malformed_row(message);
  }
  if (!value.is_object()) return malformed_row("missing field `type`");
  // The JSON value above kept only the last of repeated keys; the record
  // reader sees them all, so a line naming its type twice is refused.
  auto event_type = core::read_json<CodexEventType>(line);
  if (!event_type) return malformed_row(event_type.error().display());
  json event = value;
  event.erase("type");
  return convert_codex_event(event_type->type, event);
}

}  // namespace tavrin::adapters::codex
