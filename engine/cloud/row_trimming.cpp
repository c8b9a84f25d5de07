#include "engine/cloud/row_trimming.hpp"

#include <array>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/text.hpp"

namespace tavrin::engine::cloud {

namespace {

using nlohmann::json;

// A text leaf keeps at most this many bytes before the marker.
constexpr std::size_t kRetainedTextLimit = 2048;

enum class RuleKind : std::uint8_t { Retain, KeepWhole, DropAll };

struct RetainedPath {
  std::string_view pointer;
  RetainedKind kind;
};

struct ToolRule {
  std::vector<std::string_view> names;
  RuleKind kind;
  std::vector<RetainedPath> paths;
};

// One rule per tool class, indexed by the class.
const std::vector<ToolRule>& tool_rules() {
  using enum RetainedKind;
  static const std::vector<ToolRule> rules = {
      {{"Read", "tv_read_file", "read_file"}, RuleKind::Retain, {{"/file_path", Text}, {"/path", Text}}},
      {{"Edit", "tv_edit_file", "edit", "replace", "FileChange"},
       RuleKind::Retain,
       {{"/file_path", Text}, {"/path", Text}, {"/replace_all", Flag}}},
      {{"NotebookEdit"}, RuleKind::Retain, {{"/notebook_path", Text}, {"/cell_id", Identifier}}},
      {{"Write", "tv_write_file", "write_file"}, RuleKind::Retain, {{"/file_path", Text}, {"/path", Text}}},
      {{"Bash", "tv_bash", "run_shell_command", "CommandExecution"},
       RuleKind::Retain,
       {{"/command", Text},
        {"/description", Text},
        {"/timeout", Count},
        {"/timeout_secs", Count},
        {"/run_in_background", Flag}}},
      {{"Grep"},
       RuleKind::Retain,
       {{"/pattern", Text},
        {"/path", Text},
        {"/glob", Text},
        {"/type", Text},
        {"/output_mode", Text},
        {"/head_limit", Count},
        {"/-A", Count},
        {"/-B", Count},
        {"/-C", Count},
        {"/-i", Flag},
        {"/multiline", Flag}}},
      {{"Glob"}, RuleKind::Retain, {{"/pattern", Text}, {"/path", Text}}},
      {{"WebSearch", "google_web_search"}, RuleKind::Retain, {{"/query", Text}}},
      {{"WebFetch", "web_fetch"}, RuleKind::Retain, {{"/url", Text}, {"/prompt", Text}}},
      {{"Task", "Agent"},
       RuleKind::Retain,
       {{"/description", Text},
        {"/prompt", Text},
        {"/subagent_type", Text},
        {"/team_name", Text},
        {"/name", Text},
        {"/model", Text},
        {"/resume", Identifier},
        {"/run_in_background", Flag},
        {"/isolation", Text},
        {"/mode", Text},
        {"/max_turns", Count}}},
      {{"TeamCreate", "TeamDelete"}, RuleKind::Retain, {{"/team_name", Text}, {"/description", Text}}},
      {{"SendMessage"}, RuleKind::Retain, {{"/type", Text}, {"/recipient", Identifier}}},
      {{"AskUserQuestion", "user_question"},
       RuleKind::Retain,
       {{"/question", Text},
        {"/text", Text},
        {"/header", Text},
        {"/question_id", Identifier},
        {"/options/*/label", Text},
        {"/options/*/value", Identifier},
        {"/options/*/description", Text},
        {"/allow_freeform", Flag},
        {"/multi_select", Flag},
        {"/multiSelect", Flag},
        {"/questions/*/question", Text},
        {"/questions/*/text", Text},
        {"/questions/*/header", Text},
        {"/questions/*/question_id", Identifier},
        {"/questions/*/options/*/label", Text},
        {"/questions/*/options/*/value", Identifier},
        {"/questions/*/options/*/description", Text},
        {"/questions/*/allow_freeform", Flag},
        {"/questions/*/multi_select", Flag},
        {"/questions/*/multiSelect", Flag}}},
      {{"permission_prompt"}, RuleKind::Retain, {{"/tool_name", Identifier}, {"/description", Text}}},
      {{"TodoWrite", "write_todos"}, RuleKind::KeepWhole, {}},
      {{"TaskCreate"}, RuleKind::KeepWhole, {}},
      {{"TaskUpdate"}, RuleKind::KeepWhole, {}},
      {{},
       RuleKind::Retain,
       {{"/title", Text},
        {"/kind", Text},
        {"/status", Text},
        {"/locations/*/path", Text},
        {"/locations/*/line", Count},
        {"/_acp/kind", Text},
        {"/_acp/title", Text},
        {"/_acp/locations/*/path", Text},
        {"/_acp/locations/*/line", Count},
        {"/command", Text},
        {"/pattern", Text},
        {"/query", Text},
        {"/url", Text},
        {"/file_path", Text},
        {"/notebook_path", Text},
        {"/path", Text},
        {"/filePath", Text},
        {"/absolute_path", Text},
        {"/input", Text}}},
      {{}, RuleKind::DropAll, {}},
  };
  return rules;
}

std::optional<json> keep_leaf(const json& value, RetainedKind kind) {
  switch (kind) {
    case RetainedKind::Text: {
      if (!value.is_string()) return std::nullopt;
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() <= kRetainedTextLimit) return value;
      return json(core::truncate_with_marker(text, kRetainedTextLimit).text);
    }
    case RetainedKind::Identifier:
      if (!value.is_string()) return std::nullopt;
      return value;
    case RetainedKind::Count:
      if (value.is_number_unsigned()) return value;
      if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value;
      return std::nullopt;
    case RetainedKind::Flag:
      if (!value.is_boolean()) return std::nullopt;
      return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view normalize_mcp_tool_name(std::string_view tool_name) {
  constexpr std::string_view kPrefix = "mcp__";
  constexpr std::string_view kSeparator = "__";
  if (!tool_name.starts_with(kPrefix)) return tool_name;
  const std::string_view rest = tool_name.substr(kPrefix.size());
  const std::size_t first = rest.find(kSeparator);
  if (first == std::string_view::npos || first == 0) return tool_name;
  const std::string_view last_part = rest.substr(rest.rfind(kSeparator) + kSeparator.size());
  return last_part.empty() ? tool_name : last_part;
}

std::uint8_t classify_tool(std::string_view tool_name, std::uint8_t family) {
  if (family == kFamilyAcp) return kToolClassAcp;
  if (family >= kFamilyOther) return kToolClassDrop;
  const std::string_view name = normalize_mcp_tool_name(tool_name);
  const auto& rules = tool_rules();
  for (std::uint8_t tool_class = 0; tool_class < kToolClassAcp; ++tool_class) {
    for (std::string_view candidate : rules[tool_class].names) {
      if (candidate == name) return tool_class;
    }
  }
  return kToolClassDrop;
}

bool cap_text_field(json& object, std::string_view key, std::string_view size_key, std::uint64_t limit) {
  if (!object.is_object() || object.contains(size_key)) return false;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() <= limit) return false;
  const std::uint64_t original = text.size();
  *it = core::truncate_with_marker(text, limit).text;
  object[std::string(size_key)] = original;
  return true;
}

std::optional<json> extract_pointer_value(const json& value, std::string_view pointer, RetainedKind kind) {
  if (pointer.empty()) return keep_leaf(value, kind);
  const std::size_t slash = pointer.find('/');
  const std::string_view segment = pointer.substr(0, slash);
  const std::string_view rest =
      slash == std::string_view::npos ? std::string_view{} : pointer.substr(slash + 1);
  if (segment == "*") {
    if (!value.is_array()) return std::nullopt;
    json out = json::array();
    for (const auto& element : value) {
      auto part = extract_pointer_value(element, rest, kind);
      out.push_back(part ? std::move(*part) : json::object());
    }
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(segment);
  if (it == value.end()) return std::nullopt;
  auto part = extract_pointer_value(*it, rest, kind);
  if (!part) return std::nullopt;
  json out = json::object();
  out[std::string(segment)] = std::move(*part);
  return out;
}

void merge_into(json& target, json value) {
  if (value.is_object()) {
    if (!target.is_object()) target = json::object();
    for (auto& [key, item] : value.items()) merge_into(target[key], std::move(item));
    return;
  }
  if (value.is_array()) {
    if (!target.is_array()) target = json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i < target.size()) {
        merge_into(target[i], std::move(value[i]));
      } else {
        target.push_back(std::move(value[i]));
      }
    }
    return;
  }
  target = std::move(value);
}

RetentionResult retain_tool_input(json& content, std::uint8_t family) {
  RetentionResult result;
  std::string_view tool_name;
  if (content.is_object()) {
    auto name = content.find("tool_name");
    if (name != content.end() && name->is_string()) tool_name = name->get_ref<const std::string&>();
  }
  result.tool_class = classify_tool(tool_name, family);
  if (!content.is_object() || content.contains("input_original_bytes")) return result;
  const ToolRule& rule = tool_rules()[result.tool_class];
  if (rule.kind == RuleKind::KeepWhole) return result;
  auto input = content.find("input");
  if (input == content.end()) return result;

  json retained = json::object();
  if (rule.kind == RuleKind::Retain) {
    for (const RetainedPath& path : rule.paths) {
      auto part = extract_pointer_value(*input, path.pointer.substr(1), path.kind);
      if (part) merge_into(retained, std::move(*part));
    }
  }
  if (retained == *input) return result;

  // Writing a value never fails here: invalid UTF-8 is replaced, not refused.
  result.original_bytes = core::dump_json(*input).size();
  result.kind = RetentionResult::Kind::Trimmed;
  *input = std::move(retained);
  content["input_original_bytes"] = result.original_bytes;
  return result;
}

}  // namespace tavrin::engine::cloud
