#include "engine/presentation/presentation_profile.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/text.hpp"
#include "engine/cloud/row_trimming.hpp"
#include "engine/presentation/row_classification.hpp"
#include "engine/presentation/row_shaping.hpp"

namespace tavrin::engine::presentation {

namespace {

using nlohmann::json;

void apply_to_tool_result(json& content, const PresentationProfile& profile) {
  auto output = content.find("output");
  if (output != content.end() && output->is_string() &&
      presentation::is_subagent_notice(output->get_ref<const std::string&>())) {
    // The front ends read the sub-agent's session from this output: never cut it.
    cloud::cap_text_field(content, "error", "error_original_bytes", profile.tool_error_limit);
    return;
  }
  if (profile.omit_tool_result_bodies) {
    strip_string_field(content, "output", "output_original_bytes");
    strip_string_field(content, "error", "error_original_bytes");
    return;
  }
  cloud::cap_text_field(content, "output", "output_original_bytes", profile.tool_output_limit);
  cloud::cap_text_field(content, "error", "error_original_bytes", profile.tool_error_limit);
}

}  // namespace

void apply_presentation_profile(json& value, const PresentationProfile& profile, std::uint8_t adapter_class) {
  if (!value.is_object()) return;
  auto type = value.find("type");
  auto content = value.find("content");
  if (type == value.end() || !type->is_string() || content == value.end() || !content->is_object()) return;

  const auto& type_name = type->get_ref<const std::string&>();
  if (type_name == "tool_result") {
    apply_to_tool_result(*content, profile);
  } else if (type_name == "thinking") {
    cloud::cap_text_field(*content, "text", "text_original_bytes", profile.thinking_text_limit);
  } else if (type_name == "tool_use") {
    if (profile.tool_input_mode == 1) {
      cloud::retain_tool_input(*content, adapter_class);
    } else {
      cap_tool_input_text(*content, profile.tool_input_limit);
    }
  }
}

std::uint8_t adapter_family_class(const json& metadata, std::uint8_t default_class) {
  if (!metadata.is_object()) return default_class;
  auto family = metadata.find("adapter_family");
  if (family == metadata.end()) return default_class;
  return presentation::tool_style(presentation::adapter_family_named(*family));
}

std::uint8_t row_adapter_family_class(const json& value, std::uint8_t default_class) {
  if (!value.is_object()) return default_class;
  auto metadata = value.find("metadata");
  if (metadata == value.end()) return default_class;
  if (!metadata->is_object()) return kOtherAdapterClass;
  return adapter_family_class(*metadata, default_class);
}

json summarize_row_value(const json& value) {
  json summary = json::object();
  if (value.is_object()) {
    for (std::string_view key :
         std::array<std::string_view, 5>{"id", "timestamp", "type", "sequence", "streaming"}) {
      if (auto it = value.find(key); it != value.end()) summary[std::string(key)] = *it;
    }
    if (auto content = value.find("content"); content != value.end() && content->is_object()) {
      summary["content"] = presentation::shape_row_content(*content, kSummaryContentBudget);
    }
    if (auto metadata = value.find("metadata"); metadata != value.end() && metadata->is_object()) {
      summary["metadata"] = presentation::filter_row_metadata(*metadata);
    }
  }
  if (!summary.contains("metadata")) summary["metadata"] = json::object();
  summary["metadata"]["presentation_profile"] = kSummaryPresentationProfile;

  // Rows that carry a fact of their own (prompts, task lists, lifecycle and
  // model events) are read from their content: keep it whole.
  if (auto view = presentation::read_row_view(value)) {
    if (presentation::classify_row(*view, std::nullopt) || view->type == "question" ||
        view->type == "permission") {
      summary["content"] = *view->content;
    }
  }
  return summary;
}

bool strip_string_field(json& object, std::string_view key, std::string_view size_key) {
  auto field = object.find(key);
  if (field == object.end() || !field->is_string()) return false;
  const std::uint64_t bytes = field->get_ref<const std::string&>().size();
  object.erase(field);
  if (!object.contains(size_key)) object[std::string(size_key)] = bytes;
  return true;
}

bool cap_tool_input_text(json& content, std::uint64_t limit) {
  if (content.contains("input_original_bytes")) return false;
  auto input = content.find("input");
  if (input == content.end() || input->is_string()) return false;
  std::string text = core::dump_json(*input);
  if (text.size() > limit) {
    const std::uint64_t original = text.size();
    *input = std::string(core::truncate_utf8(text, limit));
    content["input_original_bytes"] = original;
  } else {
    *input = std::move(text);
  }
  return true;
}

}  // namespace tavrin::engine::presentation
