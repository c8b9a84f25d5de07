// The conversation content of Claude Code's lines: assistant text and tool
// calls, tool results, thinking, tool lines of older forms and errors.

#include <nlohmann/json.hpp>

#include "adapters/claude/message_rows.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"

namespace tavrin::adapters::claude {

namespace {

using core::RowType;
using core::SessionRow;
using nlohmann::json;

constexpr std::string_view kParserTarget = "tavrin_adapters::claude::parser";

// The "text" members of the `text` blocks of an array; none when no block qualifies.
std::optional<std::string> text_blocks(const json& array) {
  std::optional<std::string> joined;
  for (const auto& block : array) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto text = block.find("text");
    if (type == block.end() || *type != "text" || text == block.end() || !text->is_string()) continue;
    if (joined) {
      *joined += '\n';
    } else {
      joined.emplace();
    }
    *joined += text->get_ref<const std::string&>();
  }
  return joined;
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void attach(SessionRow& row, const ExtraFields& extra) {
  if (!extra.empty()) row.metadata = extra;
}

core::JsonMap members_of(const json* object) {
  core::JsonMap map;
  if (object && object->is_object()) {
    for (const auto& [key, value] : object->items()) map.emplace(key, core::JsonValue(value));
  }
  return map;
}

std::vector<SessionRow> assistant_rows(ClaudeAssistantMessage message) {
  const json* inner = message.message ? &message.message->get() : nullptr;
  if (inner && inner->is_object()) {
    for (auto [from, to] :
         {std::pair{"usage", "usage"}, std::pair{"model", "model"}, std::pair{"id", "message_id"}}) {
      if (const json* value = member(*inner, from); value && !message.extra_fields.contains(to))
        message.extra_fields.emplace(to, core::JsonValue(*value));
    }
  }
  std::optional<std::string> text = inner ? claude_content_text(*inner) : std::nullopt;
  if (!text && message.content) text = claude_content_text(message.content->get());

  std::vector<SessionRow> rows;
  if (text && !text->empty())
    rows.push_back(SessionRow::make(RowType::Assistant, core::TextContent{*text, {}}));
  if (const json* content = inner ? member(*inner, "content") : nullptr; content && content->is_array()) {
    for (auto& call : claude_tool_use_blocks(*content))
      rows.push_back(SessionRow::make(
          RowType::ToolUse,
          core::ToolUseContent{std::move(call.id), std::move(call.name), std::move(call.input)}));
  }
  for (auto& row : rows) attach(row, message.extra_fields);
  return rows;
}

std::vector<SessionRow> user_rows(const ClaudeUserMessage& message) {
  const json* inner = message.message ? &message.message->get() : nullptr;
  const json* content = inner ? member(*inner, "content") : nullptr;
  if (!content || !content->is_array()) return {};
  for (const auto& block : *content) {
    const json* type = member(block, "type");
    if (!type || *type != "tool_result") continue;
    const json* id = member(block, "tool_use_id");
    const json* is_error = member(block, "is_error");
    const bool failed = is_error && is_error->is_boolean() && is_error->get<bool>();
    std::optional<std::string> text;
    if (const json* result = member(block, "content")) {
      if (result->is_string()) text = result->get<std::string>();
      if (result->is_array()) text = text_blocks(*result);
    }
    core::ToolResultContent result;
    result.tool_id = id && id->is_string() ? id->get<std::string>() : "unknown";
    result.success = !failed;
    result.output = text;
    if (failed) result.error = text;
    SessionRow row = SessionRow::make(RowType::ToolResult, std::move(result));
    attach(row, message.extra_fields);
    return {std::move(row)};
  }
  return {};
}

std::vector<SessionRow> thinking_rows(const ClaudeThinkingMessage& message) {
  const std::optional<std::string>& text = message.content ? message.content : message.thinking;
  if (!text || text->empty()) return {};
  SessionRow row = SessionRow::make(RowType::Thinking, core::ThinkingContent{*text, true, std::nullopt});
  attach(row, message.extra_fields);
  return {std::move(row)};
}

std::vector<SessionRow> tool_use_rows(const ClaudeToolUseMessage& message) {
  core::ToolUseContent content;
  content.tool_id = message.tool_use_id ? *message.tool_use_id : core::Uuid::new_v4().to_string();
  content.tool_name = message.tool_name ? *message.tool_name : message.name ? *message.name : "unknown";
  content.input = members_of(message.input ? &message.input->get() : nullptr);
  SessionRow row = SessionRow::make(RowType::ToolUse, std::move(content));
  attach(row, message.extra_fields);
  return {std::move(row)};
}

std::vector<SessionRow> tool_result_rows(const ClaudeToolResultMessage& message) {
  core::ToolResultContent content;
  content.tool_id = message.tool_use_id.value_or("unknown");
  content.output = message.content ? message.content : message.output;
  content.error = message.error;
  content.success = message.is_error != true && !message.error;
  SessionRow row = SessionRow::make(RowType::ToolResult, std::move(content));
  attach(row, message.extra_fields);
  return {std::move(row)};
}

std::vector<SessionRow> error_rows(const ClaudeErrorMessage& message) {
  const std::string text = message.error     ? *message.error
                           : message.message ? *message.message
                                             : "Unknown error";
  SessionRow row = SessionRow::make(RowType::Error, core::ErrorContent{text, std::nullopt, true});
  attach(row, message.extra_fields);
  return {std::move(row)};
}

}  // namespace

std::optional<std::string> claude_content_text(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  const json* content = member(value, "content");
  if (!content || !content->is_array()) return std::nullopt;
  return text_blocks(*content);
}

std::vector<ClaudeToolCall> claude_tool_use_blocks(const json& array) {
  std::vector<ClaudeToolCall> calls;
  if (!array.is_array()) return calls;
  for (const auto& block : array) {
    const json* type = member(block, "type");
    if (!type || *type != "tool_use") continue;
    const json* id = member(block, "id");
    const json* name = member(block, "name");
    calls.push_back(ClaudeToolCall{id && id->is_string() ? id->get<std::string>() : "",
                                   name && name->is_string() ? name->get<std::string>() : "unknown",
                                   members_of(member(block, "input"))});
  }
  return calls;
}

// The content kinds' share of `convert_message`; the rest is in system_rows.cpp.
std::vector<SessionRow> convert_content_message(ClaudeRawMessage& message) {
  return std::visit(
      [](auto& record) -> std::vector<SessionRow> {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ClaudeAssistantMessage>) {
          return assistant_rows(std::move(record));
        } else if constexpr (std::is_same_v<T, ClaudeUserMessage>) {
          return user_rows(record);
        } else if constexpr (std::is_same_v<T, ClaudeThinkingMessage>) {
          return thinking_rows(record);
        } else if constexpr (std::is_same_v<T, ClaudeToolUseMessage>) {
          return tool_use_rows(record);
        } else if constexpr (std::is_same_v<T, ClaudeToolResultMessage>) {
          return tool_result_rows(record);
        } else if constexpr (std::is_same_v<T, ClaudeErrorMessage>) {
          return error_rows(record);
        } else if constexpr (std::is_same_v<T, ClaudeControlResponse>) {
          log::info(kParserTarget, "Control response received: {}", core::dump_json(record.payload.get()));
          return {};
        } else if constexpr (std::is_same_v<T, ClaudeCommandLifecycle>) {
          if (log::enabled(log::Level::Debug, kParserTarget))
            log::debug(kParserTarget, "Command lifecycle event: {}", core::dump_json(record.payload.get()));
          return {};
        } else {
          return {};
        }
      },
      message.value);
}

}  // namespace tavrin::adapters::claude
