#include "engine/presentation/row_shaping.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/text.hpp"

namespace tavrin::engine::presentation {

namespace {

using nlohmann::json;

constexpr std::uint32_t kDeepestDepth = 5;
constexpr std::uint64_t kSmallestBudget = 8;
constexpr std::uint64_t kLongestSummaryString = 512;
constexpr std::size_t kArrayElementsKept = 40;
constexpr std::uint64_t kAttachmentBudget = 4096;
// Longest attachment string kept, and longest input path put back.
constexpr std::size_t kLongestWholeString = 4096;
constexpr std::size_t kSubagentNoticeLimit = 4096;

constexpr std::array<std::string_view, 13> kPriorityContentKeys = {
    "tool_id", "tool_name", "success", "is_error", "prompt_id",          "prompt_kind", "source",
    "status",  "level",     "model",   "task_id",  "parent_tool_use_id", "subagent_id"};

constexpr std::array<std::string_view, 17> kAttachmentKeys = {
    "name",    "type",   "media_type",       "path",    "id",    "key",      "upload_id",  "size",
    "kind",    "offset", "attachment_index", "task_id", "title", "skill_id", "skill_name", "display_name",
    "revision"};

constexpr std::array<std::string_view, 5> kInputPathKeys = {"file_path", "filePath", "path", "old_path",
                                                            "new_path"};

constexpr std::array<std::string_view, 29> kMetadataKeys = {"adapter_family",
                                                            "transcript_hidden",
                                                            "parent_tool_use_id",
                                                            "subagent_id",
                                                            "codex_row_kind",
                                                            "codex_thread_id",
                                                            "codex_child_thread_id",
                                                            "codex_parent_thread_id",
                                                            "codex_turn_id",
                                                            "codex_from_model",
                                                            "codex_to_model",
                                                            "codex_plan",
                                                            "acp_tool_kind",
                                                            "turn_input_kind",
                                                            "client_user_message_id",
                                                            "sender_id",
                                                            "sender_name",
                                                            "sender_type",
                                                            "usage",
                                                            "normalized_usage",
                                                            "model_usage",
                                                            "modelUsage",
                                                            "total_cost_usd",
                                                            "duration_ms",
                                                            "num_turns",
                                                            "model",
                                                            "task_notification",
                                                            "subagent",
                                                            "subagent_name"};

constexpr std::array<std::string_view, 3> kToolUseResultKeys = {"isAsync", "status", "agentId"};
constexpr std::array<std::string_view, 6> kToolUseResultTaskKeys = {"id",     "subject",   "task_id",
                                                                    "status", "task_type", "description"};

void charge(std::uint64_t& budget, std::uint64_t cost) {
  budget = cost > budget ? 0 : budget - cost;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Inserts the summary of `object[key]` under `key` when the key is present
// and the summary is not none.
void insert_summary(json& out, const json& object, std::string_view key, std::uint64_t& budget) {
  auto it = object.find(key);
  if (it == object.end()) return;
  auto summary = summarize_value(*it, budget, 0);
  if (summary) out[std::string(key)] = std::move(*summary);
}

// Cuts text to `limit` bytes, backing off to the start of a character; no marker.
void insert_cut_text(json& out, const std::string& key, const std::string& text, std::uint64_t limit) {
  if (text.size() <= limit) {
    out[key] = text;
    return;
  }
  out[key] = std::string(core::truncate_utf8(text, limit));
  out[key + "_original_bytes"] = static_cast<std::uint64_t>(text.size());
}

json summarize_attachments(const json& elements) {
  json out = json::array();
  std::uint64_t budget = kAttachmentBudget;
  std::size_t taken = 0;
  for (const auto& element : elements) {
    if (taken++ == kArrayElementsKept) break;
    if (!element.is_object()) continue;
    json kept = json::object();
    for (std::string_view key : kAttachmentKeys) {
      auto it = element.find(key);
      if (it == element.end()) continue;
      if (it->is_string() && it->get_ref<const std::string&>().size() > kLongestWholeString) continue;
      kept[std::string(key)] = *it;
    }
    if (element.contains("image_data")) kept["image_data_omitted"] = true;
    const std::uint64_t cost = core::dump_json(kept).size();
    if (cost > budget) continue;
    budget -= cost;
    out.push_back(std::move(kept));
  }
  return out;
}

// Puts the input's file paths back whole (or removes long ones), then records
// the input's full size when the summary differs from it.
void restore_input_paths(json& out, const json& input) {
  json& summary = out["input"];
  if (input.is_object() && summary.is_object()) {
    for (std::string_view key : kInputPathKeys) {
      auto it = input.find(key);
      if (it == input.end() || !it->is_string()) continue;
      if (it->get_ref<const std::string&>().size() <= kLongestWholeString) {
        summary[std::string(key)] = *it;
      } else {
        summary.erase(std::string(key));
      }
    }
  }
  if (summary != input)
    out["input_original_bytes"] = static_cast<std::uint64_t>(core::dump_json(input).size());
}

std::optional<json> parse_object(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

bool announces_subagent(const json& object) {
  auto subagent = object.find("subagent");
  auto id = object.find("work_item_id");
  return subagent != object.end() && subagent->is_boolean() && subagent->get<bool>() && id != object.end() &&
         id->is_string() && !id->get_ref<const std::string&>().empty();
}

}  // namespace

std::optional<RowView> read_row_view(const json& value) {
  if (!value.is_object() || value.contains("schema_version")) return std::nullopt;
  auto id = value.find("id");
  auto timestamp = value.find("timestamp");
  auto content = value.find("content");
  if (id == value.end() || !id->is_string() || timestamp == value.end() || !timestamp->is_string() ||
      content == value.end() || !content->is_object()) {
    return std::nullopt;
  }
  RowView view;
  view.id = id->get_ref<const std::string&>();
  view.timestamp = timestamp->get_ref<const std::string&>();
  view.content = &*content;
  if (auto type = value.find("type"); type != value.end() && type->is_string()) {
    view.type = type->get_ref<const std::string&>();
  }
  if (auto sequence = value.find("sequence"); sequence != value.end()) {
    if (sequence->is_number_unsigned() && sequence->get<std::uint64_t>() > 0) {
      view.sequence = sequence->get<std::uint64_t>();
    } else if (sequence->is_number_integer() && sequence->get<std::int64_t>() > 0) {
      view.sequence = static_cast<std::uint64_t>(sequence->get<std::int64_t>());
    }
  }
  if (auto metadata = value.find("metadata"); metadata != value.end()) {
    view.metadata = &*metadata;
    if (metadata->is_object()) view.metadata_object = &*metadata;
  }
  if (auto streaming = value.find("streaming"); streaming != value.end() && streaming->is_boolean()) {
    view.streaming = streaming->get<bool>();
  }
  return view;
}

std::optional<json> summarize_value(const json& value, std::uint64_t& budget, std::uint32_t depth) {
  if (depth > kDeepestDepth || budget < kSmallestBudget) return std::nullopt;
  if (value.is_array()) {
    json out = json::array();
    std::size_t taken = 0;
    for (const auto& element : value) {
      if (taken++ == kArrayElementsKept) break;
      auto summary = summarize_value(element, budget, depth + 1);
      if (summary) out.push_back(std::move(*summary));
    }
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) {
      const std::uint64_t entry_cost = key.size() + kSmallestBudget;
      if (budget < entry_cost) continue;
      budget -= entry_cost;
      auto summary = summarize_value(item, budget, depth + 1);
      if (summary) out[key] = std::move(*summary);
    }
    return out;
  }
  json out;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::size_t n = std::min<std::uint64_t>(budget / 6, text.size());
    if (n > 0) {
      n = std::min<std::size_t>(n, kLongestSummaryString);
      while (n > 0 && n < text.size() && is_continuation(text[n])) --n;
    }
    out = text.substr(0, n);
  } else {
    out = value;  // null, boolean or number
  }
  charge(budget, core::dump_json(out).size() + 1);
  return out;
}

json shape_row_content(const json& content, std::uint64_t text_limit) {
  json out = json::object();
  if (!content.is_object()) return out;
  std::uint64_t budget = kSummaryBudget;
  for (std::string_view key : kPriorityContentKeys) insert_summary(out, content, key, budget);

  for (const auto& [key, value] : content.items()) {
    if (out.contains(key)) continue;
    if ((key == "text" || key == "error") && value.is_string()) {
      insert_cut_text(out, key, value.get_ref<const std::string&>(), text_limit);
    } else if (key == "output" && value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (is_subagent_notice(text)) {
        out[key] = text;
      } else {
        insert_cut_text(out, key, text, text_limit);
      }
    } else if ((key == "context" || key == "attachments") && value.is_array()) {
      json kept = summarize_attachments(value);
      const bool truncated = kept.size() < value.size();
      out[key] = std::move(kept);
      if (truncated) out[key + "_truncated"] = true;
    } else {
      auto summary = summarize_value(value, budget, 0);
      if (!summary) continue;
      out[key] = std::move(*summary);
      if (key == "input") restore_input_paths(out, value);
    }
  }
  return out;
}

json filter_row_metadata(const json& metadata) {
  json out = json::object();
  if (!metadata.is_object()) return out;
  std::uint64_t budget = kSummaryBudget;
  for (std::string_view key : kMetadataKeys) insert_summary(out, metadata, key, budget);

  auto result = metadata.find("tool_use_result");
  if (result != metadata.end() && result->is_object()) {
    json kept = json::object();
    for (std::string_view key : kToolUseResultKeys) insert_summary(kept, *result, key, budget);
    auto task = result->find("task");
    if (task != result->end() && task->is_object()) {
      json kept_task = json::object();
      for (std::string_view key : kToolUseResultTaskKeys) insert_summary(kept_task, *task, key, budget);
      kept["task"] = std::move(kept_task);
    }
    out["tool_use_result"] = std::move(kept);
  }
  return out;
}

bool is_subagent_notice(std::string_view text) {
  if (text.size() > kSubagentNoticeLimit || text.find("subagent") == std::string_view::npos) return false;
  auto object = parse_object(text);
  if (!object) return false;
  if (announces_subagent(*object)) return true;
  auto content = object->find("content");
  if (content == object->end() || !content->is_array()) return false;
  std::string joined;
  bool first = true;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto block_text = block.find("text");
    if (type == block.end() || *type != "text" || block_text == block.end() || !block_text->is_string())
      continue;
    if (!first) joined += '\n';
    joined += block_text->get_ref<const std::string&>();
    first = false;
  }
  auto inner = parse_object(joined);
  return inner && announces_subagent(*inner);
}

}  // namespace tavrin::engine::presentation
