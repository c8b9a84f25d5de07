// The lines of Claude Code that are not conversation content: system notices
// (context compaction, background tasks, other messages), the end of a turn
// with its cost and usage, and the warnings of rate-limit events.

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/claude/message_rows.hpp"
#include "adapters/claude/rate_limit_types.hpp"

namespace tavrin::adapters::claude {

std::vector<core::SessionRow> convert_content_message(ClaudeRawMessage& message);

namespace {

using core::RowType;
using core::SessionRow;
using nlohmann::json;

// Summaries of background tasks are cut to this many characters.
constexpr std::size_t kTaskSummaryChars = 2048;

const json* extra(const ExtraFields& fields, std::string_view key) {
  auto it = fields.find(std::string(key));
  return it == fields.end() ? nullptr : &it->second.get();
}

// A task line's text member counts only as a string of at least one byte.
std::optional<std::string> present_text(const ExtraFields& fields, std::string_view key) {
  const json* value = extra(fields, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    const auto c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return text.substr(0, std::min(at, text.size()));
}

SessionRow system_row(std::string text, core::SystemLevel level) {
  return SessionRow::make(RowType::System, core::SystemContent{std::move(text), level});
}

std::optional<SessionRow> compact_boundary_row(const ExtraFields& fields) {
  const json* metadata = extra(fields, "compact_metadata");
  std::string trigger = "unknown";
  std::optional<std::uint64_t> pre_tokens;
  if (metadata && metadata->is_object()) {
    if (auto it = metadata->find("trigger"); it != metadata->end() && it->is_string())
      trigger = it->get<std::string>();
    if (auto it = metadata->find("pre_tokens"); it != metadata->end()) {
      if (it->is_number_unsigned()) pre_tokens = it->get<std::uint64_t>();
      if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0)
        pre_tokens = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  std::string text = pre_tokens ? "Context compacted (" + trigger + " trigger, " +
                                      std::to_string(*pre_tokens) + " tokens before compaction)"
                                : "Context compacted (" + trigger + " trigger)";
  SessionRow row = system_row(std::move(text), core::SystemLevel::Info);
  core::JsonMap map;
  if (pre_tokens) map.emplace("pre_tokens", core::JsonValue(json(*pre_tokens)));
  if (metadata) map.emplace("compact_metadata", core::JsonValue(*metadata));
  if (!map.empty()) row.metadata = std::move(map);
  return row;
}

std::optional<SessionRow> task_started_row(const ExtraFields& fields) {
  auto task_id = present_text(fields, "task_id");
  if (!task_id) return std::nullopt;
  json details = {{"task_id", *task_id}};
  for (std::string_view key : {"tool_use_id", "task_type", "description", "subagent_type"}) {
    if (auto value = present_text(fields, key)) details[std::string(key)] = *value;
  }
  for (std::string_view key : {"is_backgrounded", "owned_by_subagent"}) {
    if (const json* value = extra(fields, key); value && value->is_boolean())
      details[std::string(key)] = *value;
  }
  std::string text = present_text(fields, "description").value_or("Background task started");
  return hidden_system_row(std::move(text), "task_started", details);
}

std::optional<SessionRow> task_notification_row(const ExtraFields& fields) {
  auto task_id = present_text(fields, "task_id");
  if (!task_id) return std::nullopt;
  const std::string status = present_text(fields, "status").value_or("unknown");
  std::optional<std::string> summary;
  if (auto text = present_text(fields, "summary")) summary = first_chars(*text, kTaskSummaryChars);
  json details = {{"task_id", *task_id}, {"status", status}};
  if (auto id = present_text(fields, "tool_use_id")) details["tool_use_id"] = *id;
  if (summary) details["summary"] = *summary;
  if (auto file = present_text(fields, "output_file")) details["output_file"] = *file;
  if (const json* usage = extra(fields, "usage"); usage && usage->is_object()) details["usage"] = *usage;
  std::string text = summary ? *summary : "Background task " + status;
  return hidden_system_row(std::move(text), "task_notification", details);
}

std::vector<SessionRow> system_rows(const ClaudeSystemMessage& message) {
  const std::string subtype = message.subtype.value_or("");
  std::optional<SessionRow> row;
  if (subtype == "init" || subtype == "task_updated" || subtype == "background_tasks_changed") {
    return {};
  } else if (subtype == "compact_boundary") {
    row = compact_boundary_row(message.extra_fields);
  } else if (subtype == "task_started") {
    row = task_started_row(message.extra_fields);
  } else if (subtype == "task_notification") {
    row = task_notification_row(message.extra_fields);
  } else if (message.message && !message.message->empty()) {
    row = system_row(*message.message, core::SystemLevel::Info);
    if (!message.extra_fields.empty()) row->metadata = message.extra_fields;
  }
  if (!row) return {};
  return {std::move(*row)};
}

SessionRow result_row(const ClaudeResultMessage& message) {
  SessionRow row =
      SessionRow::make(RowType::TurnComplete, core::SystemContent{"Turn completed", core::SystemLevel::Info});
  core::JsonMap map;
  if (message.total_cost_usd) map.emplace("total_cost_usd", core::JsonValue(json(*message.total_cost_usd)));
  if (message.duration_ms) map.emplace("duration_ms", core::JsonValue(json(*message.duration_ms)));
  if (message.duration_api_ms)
    map.emplace("duration_api_ms", core::JsonValue(json(*message.duration_api_ms)));
  if (message.num_turns) map.emplace("num_turns", core::JsonValue(json(*message.num_turns)));
  if (message.usage) map.emplace("usage", *message.usage);
  if (message.model_usage) map.emplace("model_usage", *message.model_usage);
  if (message.result) map.emplace("result", core::JsonValue(json(*message.result)));
  for (const auto& [key, value] : message.extra_fields) map.emplace(key, value);  // existing keys win
  row.metadata = std::move(map);
  return row;
}

// An integer that fits a signed 64-bit number.
std::optional<std::int64_t> signed_integer(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return value->get<std::int64_t>();
}

std::optional<SessionRow> rate_limit_warning_row(const ClaudeRateLimitEvent& event) {
  const json& carried = event.payload.get();
  if (!carried.is_object()) return std::nullopt;
  auto info_it = carried.find("rate_limit_info");
  if (info_it == carried.end()) return std::nullopt;
  const json& info = *info_it;
  auto field = [&](std::string_view key) -> const json* {
    if (!info.is_object()) return nullptr;
    auto it = info.find(key);
    return it == info.end() ? nullptr : &*it;
  };
  const json* status_value = field("status");
  const std::string status =
      status_value && status_value->is_string() ? status_value->get<std::string>() : "allowed";
  const json* overage_value = field("isUsingOverage");
  const bool overage = overage_value && overage_value->is_boolean() && overage_value->get<bool>();
  const json* type_value = field("rateLimitType");
  std::optional<std::string> label;
  if (type_value && type_value->is_string()) label = rate_limit_label(type_value->get<std::string>());
  std::optional<std::uint64_t> percent;
  bool low = false;
  if (const json* utilization = field("utilization"); utilization && utilization->is_number()) {
    const double u = utilization->get<double>();
    const double rounded = std::round(u * 100.0);  // half away from zero
    percent = rounded <= 0              ? 0
              : rounded >= 4294967295.0 ? 4294967295ULL
                                        : static_cast<std::uint64_t>(rounded);
    low = u < 0.75;
  }
  if (status == "allowed" && !overage) return std::nullopt;

  std::string text;
  if (status == "rate_limited") {
    const std::string head = label ? "Rate limit reached (" + *label + " limit)" : "Rate limit reached";
    if (auto resets = signed_integer(field("resetsAt")))
      text = head + ". Resets " + format_reset_time(*resets) + ".";
    else
      text = head + ". Resets soon.";
  } else if (status == "allowed_warning") {
    if (percent && low) return std::nullopt;
    std::string head = label ? "Approaching " + *label + " rate limit" : "Approaching rate limit";
    if (percent) head += " (" + std::to_string(*percent) + "%)";
    if (auto resets = signed_integer(field("resetsAt")))
      text = head + ". Resets " + format_reset_time(*resets) + ".";
    else
      text = head + ".";
  } else if (auto resets = signed_integer(field("overageResetsAt"))) {
    text = "Using overage capacity. Overage resets " + format_reset_time(*resets) + ".";
  } else {
    text = "Using overage capacity.";
  }
  return system_row(std::move(text), core::SystemLevel::Warning);
}

}  // namespace

SessionRow hidden_system_row(std::string text, std::string_view kind, const json& details) {
  SessionRow row = system_row(std::move(text), core::SystemLevel::Info);
  row.metadata = core::JsonMap{{"transcript_hidden", core::JsonValue(json(true))},
                               {std::string(kind), core::JsonValue(details)}};
  return row;
}

std::vector<SessionRow> convert_message(ClaudeRawMessage message) {
  if (auto* system = std::get_if<ClaudeSystemMessage>(&message.value)) return system_rows(*system);
  if (auto* result = std::get_if<ClaudeResultMessage>(&message.value)) return {result_row(*result)};
  if (auto* event = std::get_if<ClaudeRateLimitEvent>(&message.value)) {
    if (auto row = rate_limit_warning_row(*event)) return {std::move(*row)};
    return {};
  }
  return convert_content_message(message);
}

}  // namespace tavrin::adapters::claude
