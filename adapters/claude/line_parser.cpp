// The output side of the Claude Code adapter: every line `claude` prints
// becomes adapter events. Text deltas, tool progress, the init line and
// rate-limit events are answered from the raw JSON value; everything else
// goes through the typed reader and the row conversion, and its rows through
// the per-turn duplicate filter. After each line the transcript may be
// searched for an AI-generated title.

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "adapters/claude/ai_title.hpp"
#include "adapters/claude/claude_adapter.hpp"
#include "adapters/claude/claude_transcripts.hpp"
#include "adapters/claude/message_rows.hpp"
#include "adapters/claude/raw_message.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::adapters::claude {

namespace {

using core::RowType;
using core::SessionRow;
using nlohmann::json;

constexpr std::string_view kParserTarget = "tavrin_adapters::claude::parser";
constexpr std::string_view kTitleTarget = "tavrin_adapters::claude::ai_title";

// The transcript is polled for a title this long after a conversation id
// first shows, at most once per poll interval; later only at turn ends.
constexpr std::chrono::seconds kTitlePollWindow{120};
constexpr std::chrono::seconds kTitlePollInterval{2};

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::vector<McpServerStatus> mcp_server_statuses(const json& servers) {
  std::vector<McpServerStatus> statuses;
  for (const auto& server : servers) {
    const json* name = member(server, "name");
    if (!name || !name->is_string()) continue;
    const json* status = member(server, "status");
    statuses.push_back(McpServerStatus{
        name->get<std::string>(), status && status->is_string() ? status->get<std::string>() : "unknown"});
  }
  return statuses;
}

AdapterEvent row_event(SessionRow row) {
  if (row.type == RowType::TurnComplete) {
    std::optional<core::JsonValue> details;
    if (row.metadata) {
      json object = json::object();
      for (const auto& [key, value] : *row.metadata) object[key] = value.get();
      details = core::JsonValue(std::move(object));
    }
    return AdapterEvent::TurnComplete{std::move(details)};
  }
  return AdapterEvent::Message{std::move(row)};
}

}  // namespace

// ---- Streamed text ----

std::optional<StreamingSnapshot> ClaudeAdapter::streaming_snapshot() const {
  std::lock_guard text_lock(streamed_text_mutex_);
  if (streamed_text_.empty()) return std::nullopt;
  std::lock_guard id_lock(streamed_id_mutex_);
  if (!streamed_message_id_) return std::nullopt;
  return StreamingSnapshot{*streamed_message_id_, streamed_text_};
}

void ClaudeAdapter::clear_streaming() {
  std::lock_guard text_lock(streamed_text_mutex_);
  streamed_text_.clear();
  std::lock_guard id_lock(streamed_id_mutex_);
  streamed_message_id_.reset();
}

std::vector<AdapterEvent> ClaudeAdapter::take_streaming_rows() {
  std::string taken;
  {
    std::lock_guard text_lock(streamed_text_mutex_);
    if (streamed_text_.empty()) return {};
    taken = std::exchange(streamed_text_, {});
    std::lock_guard id_lock(streamed_id_mutex_);
    streamed_message_id_.reset();
  }
  std::vector<AdapterEvent> events;
  events.push_back(
      AdapterEvent::Message{SessionRow::make(RowType::Assistant, core::TextContent{std::move(taken), {}})});
  return events;
}

// ---- The duplicate filter ----

bool ClaudeAdapter::keep_row(const SessionRow& row) {
  if (row.type == RowType::Assistant || row.type == RowType::TurnComplete) clear_streaming();
  if (row.type == RowType::Assistant) {
    if (!row.metadata) return true;
    auto id = row.metadata->find("message_id");
    if (id == row.metadata->end() || !id->second->is_string()) return true;
    std::lock_guard lock(seen_keys_mutex_);
    return seen_keys_.insert(id->second->get<std::string>()).second;
  }
  if (row.type == RowType::ToolUse) {
    const auto* content = std::get_if<core::ToolUseContent>(&row.content);
    if (!content) return true;
    std::lock_guard lock(seen_keys_mutex_);
    return seen_keys_.insert("tool:" + content->tool_id).second;
  }
  if (row.type == RowType::TurnComplete) {
    std::lock_guard lock(seen_keys_mutex_);
    seen_keys_.clear();
  }
  return true;
}

// ---- Lines ----

std::vector<SessionRow> ClaudeAdapter::parse_typed_line(std::string_view line) {
  const std::string_view trimmed = core::trim(line);
  if (trimmed.empty()) return {};
  json value;
  try {
    value = json::parse(trimmed);
  } catch (const json::exception& error) {
    log::warn(kParserTarget, "Malformed JSON from Claude Code: {}", error.what());
    return {SessionRow::make(
        RowType::System,
        core::SystemContent{"Malformed agent output: " + std::string(trimmed), core::SystemLevel::Warning})};
  }
  if (const json* type = member(value, "type");
      is_text(type, "stream_event") || is_text(type, "tool_progress"))
    return {};
  const std::string shown = core::dump_json(value);
  auto message = ClaudeRawMessage::from_json(std::move(value));
  if (!message) {
    log::warn(kParserTarget, "Unknown Claude message type: {}", message.error());
    return {SessionRow::make(RowType::System, core::SystemContent{"Unknown agent message type: " + shown,
                                                                  core::SystemLevel::Warning})};
  }
  return convert_message(std::move(*message));
}

std::vector<AdapterEvent> ClaudeAdapter::parse_fast(const json& value, bool& taken) {
  taken = true;
  const std::string& type = value["type"].get_ref<const std::string&>();

  if (type == "tool_progress") {
    if (const json* parent = member(value, "parent_tool_use_id"); parent && parent->is_string()) {
      AdapterEvent::ToolProgress progress;
      progress.parent_tool_use_id = parent->get<std::string>();
      if (const json* id = member(value, "tool_use_id"); id && id->is_string())
        progress.tool_use_id = id->get<std::string>();
      if (const json* name = member(value, "tool_name"); name && name->is_string())
        progress.tool_name = name->get<std::string>();
      if (const json* elapsed = member(value, "elapsed_time_seconds"); elapsed && elapsed->is_number()) {
        const double seconds = elapsed->get<double>();
        if (std::isfinite(seconds) && seconds > 0) progress.elapsed_time_seconds = seconds;
      }
      return {std::move(progress)};
    }
    if (log::enabled(log::Level::Debug, kParserTarget))
      log::debug(kParserTarget, "tool_progress without parent_tool_use_id ignored: {}",
                 core::dump_json(value));
  }

  const json* holder = type == "content_block_delta" ? &value
                       : type == "stream_event" && member(value, "event") && value["event"].is_object()
                           ? &value["event"]
                           : nullptr;
  if (holder && is_text(member(*holder, "type"), "content_block_delta")) {
    const json* delta = member(*holder, "delta");
    const json* text = delta ? member(*delta, "text") : nullptr;
    if (delta && is_text(member(*delta, "type"), "text_delta") && text && text->is_string()) {
      const std::string& piece = text->get_ref<const std::string&>();
      {
        std::lock_guard text_lock(streamed_text_mutex_);
        if (streamed_text_.empty()) {
          std::lock_guard id_lock(streamed_id_mutex_);
          streamed_message_id_ = core::Uuid::new_v4().to_string();
        }
        streamed_text_ += piece;
      }
      return {AdapterEvent::TextDelta{piece}};
    }
  }

  if (type == "system" && is_text(member(value, "subtype"), "init")) {
    std::vector<AdapterEvent> events;
    if (const json* id = member(value, "session_id");
        id && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      AgentSessionRecord record;
      record.conversation_id = id->get<std::string>();
      events.emplace_back(AdapterEvent::AgentSessionIdentified{std::move(record)});
    }
    if (const json* servers = member(value, "mcp_servers"); servers && servers->is_array())
      events.emplace_back(AdapterEvent::McpServersStatus{mcp_server_statuses(*servers)});
    if (!events.empty()) return events;
  }

  if (type == "rate_limit_event") {
    if (auto update = claude_rate_limit_update(
            value, static_cast<std::uint64_t>(std::max<std::int64_t>(0, core::now_ms())))) {
      std::vector<AdapterEvent> events;
      events.emplace_back(std::move(*update));
      for (auto& row : parse_typed_line(core::dump_json(value)))
        events.emplace_back(AdapterEvent::Message{std::move(row)});
      return events;
    }
  }
  taken = false;
  return {};
}

Result<std::vector<AdapterEvent>, AdapterError> ClaudeAdapter::parse_line(std::string_view line) {
  std::vector<AdapterEvent> events;
  bool taken = false;
  const std::string_view trimmed = core::trim(line);
  if (!trimmed.empty()) {
    json value = json::parse(trimmed, nullptr, false);
    if (!value.is_discarded() && value.is_object() && member(value, "type") && value["type"].is_string())
      events = parse_fast(value, taken);
  }
  if (!taken) {
    for (auto& row : parse_typed_line(line)) {
      if (keep_row(row)) events.push_back(row_event(std::move(row)));
    }
    if (events.empty()) events.emplace_back(AdapterEvent::Ignored{});
  }
  if (auto title = lift_title(events)) events.push_back(std::move(*title));
  return events;
}

// ---- AI titles ----

std::optional<AdapterEvent> ClaudeAdapter::lift_title(const std::vector<AdapterEvent>& events) {
  std::lock_guard lock(session_mutex_);
  if (!session_.config_dir) return std::nullopt;
  const Clock::time_point now = now_();
  bool turn_ended = false;
  for (const auto& event : events) {
    if (event.is<AdapterEvent::TurnComplete>()) turn_ended = true;
    const auto* started = event.get_if<AdapterEvent::AgentSessionIdentified>();
    if (!started || !started->record.conversation_id) continue;
    if (session_.session_id != started->record.conversation_id) {
      session_.session_id = started->record.conversation_id;
      session_.transcript_path.reset();
      session_.title_found = false;
      session_.session_seen_at = now;
    }
  }
  if (!session_.session_id) return std::nullopt;
  if (!turn_ended) {
    if (session_.title_found || !session_.session_seen_at) return std::nullopt;
    if (now - *session_.session_seen_at > kTitlePollWindow) return std::nullopt;
    if (session_.title_checked_at && std::chrono::duration_cast<std::chrono::seconds>(
                                         now - *session_.title_checked_at) <= kTitlePollInterval)
      return std::nullopt;
  }
  session_.title_checked_at = now;
  if (!session_.transcript_path)
    session_.transcript_path =
        find_claude_transcript(*session_.config_dir, session_.working_dir.value_or(""), *session_.session_id);
  if (!session_.transcript_path) return std::nullopt;
  auto text = core::read_file(*session_.transcript_path);
  if (!text) return std::nullopt;
  auto title = latest_ai_title(*text);
  if (!title) return std::nullopt;
  session_.title_found = true;
  if (session_.ai_title == title) return std::nullopt;
  log::debug(kTitleTarget, "ai-title lift: surfacing {} from {}", *title, session_.transcript_path->string());
  session_.ai_title = title;
  return AdapterEvent(AdapterEvent::SessionInfoUpdated{std::move(*title), std::nullopt, false});
}

}  // namespace tavrin::adapters::claude
