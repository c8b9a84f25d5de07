#include "engine/sessions/session_tasks.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/storage/line_file.hpp"
#include "core/text.hpp"

namespace tavrin::engine::sessions {

namespace {

using nlohmann::json;

const json* find(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* find_string(const json& object, const char* key) {
  const json* value = find(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A row's sequence: a JSON integer above 0 (a float is no sequence).
std::optional<std::uint64_t> row_sequence(const json& row) {
  const json* value = find(row, "sequence");
  if (!value) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > 0) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() > 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

bool is_task_tool(std::string_view name) {
  return name == "TodoWrite" || name == "write_todos" || name == "TaskCreate" || name == "TaskUpdate";
}

enum class Family { Claude, Codex, Acp, Other };

Family family_of(const std::optional<adapters::AdapterFamily>& family) {
  if (!family) return Family::Other;
  switch (*family) {
    case adapters::AdapterFamily::Claude:
      return Family::Claude;
    case adapters::AdapterFamily::Codex:
      return Family::Codex;
    case adapters::AdapterFamily::Acp:
      return Family::Acp;
  }
  return Family::Other;
}

// The family a row names in its metadata, else the session's.
Family row_family(const json& row, Family fallback) {
  const json* metadata = find(row, "metadata");
  if (!metadata) return fallback;
  if (!metadata->is_object()) return Family::Other;
  const json* named = find(*metadata, "adapter_family");
  if (!named) return fallback;
  if (!named->is_string()) return Family::Other;
  const auto& word = named->get_ref<const std::string&>();
  if (word == "claude") return Family::Claude;
  if (word == "codex") return Family::Codex;
  if (word == "acp") return Family::Acp;
  return Family::Other;
}

}  // namespace

std::string_view task_status_word(SessionTaskStatus status) {
  switch (status) {
    case SessionTaskStatus::Pending:
      return "pending";
    case SessionTaskStatus::InProgress:
      return "in_progress";
    case SessionTaskStatus::Completed:
      return "completed";
    case SessionTaskStatus::Deleted:
      return "deleted";
  }
  return "pending";
}

SessionTaskStatus parse_task_status(std::string_view word) {
  if (word == "deleted") return SessionTaskStatus::Deleted;
  if (word == "completed") return SessionTaskStatus::Completed;
  if (word == "in_progress") return SessionTaskStatus::InProgress;
  return SessionTaskStatus::Pending;
}

void SessionTaskList::clear() {
  entries_.clear();
  next_order_ = 1;
}

void SessionTaskList::apply_task_row(const json& row) {
  if (!row.is_object()) return;
  const std::optional<std::uint64_t> sequence = row_sequence(row);
  if (sequence && *sequence <= as_of_sequence_) return;
  const std::string* type_text = find_string(row, "type");
  const std::string_view type = type_text ? std::string_view(*type_text) : std::string_view();
  const json* content = find(row, "content");
  if (!content) return;
  static const json kNull;

  if (type == "tool_use") {
    const std::string* name = find_string(*content, "tool_name");
    if (!name || !is_task_tool(*name)) return;
    const std::string* tool_id_text = find_string(*content, "tool_id");
    const std::string tool_id = tool_id_text ? *tool_id_text : std::string();
    const json* input_value = find(*content, "input");
    const json& input = input_value ? *input_value : kNull;

    if (*name == "TodoWrite" || *name == "write_todos") {
      const json* todos = find(input, "todos");
      if (!todos || !todos->is_array()) return;
      clear();
      for (const json& item : *todos) {
        SessionTask task;
        task.order = take_order();
        task.id = std::to_string(task.order);
        if (const std::string* text = find_string(item, "content")) {
          task.subject = *text;
        } else if (const std::string* subject = find_string(item, "subject")) {
          task.subject = *subject;
        }
        if (const std::string* active = find_string(item, "activeForm")) task.active_form = *active;
        if (const std::string* status = find_string(item, "status")) task.status = parse_task_status(*status);
        entries_.insert_or_assign(task.id, task);
      }
    } else if (*name == "TaskCreate") {
      if (tool_id.empty()) return;
      SessionTask task;
      for (const char* key : {"subject", "content", "description"}) {
        if (const std::string* text = find_string(input, key)) {
          task.subject = *text;
          break;
        }
      }
      if (const std::string* active = find_string(input, "activeForm")) task.active_form = *active;
      task.order = take_order();
      task.id = "pending:" + tool_id;
      entries_.insert_or_assign(task.id, task);
    } else {
      const std::string* task_id = find_string(input, "taskId");
      if (!task_id || task_id->empty()) return;
      auto it = entries_.find(*task_id);
      if (it == entries_.end()) return;
      SessionTask& task = it->second;
      if (const std::string* status = find_string(input, "status")) task.status = parse_task_status(*status);
      if (const std::string* subject = find_string(input, "subject")) task.subject = *subject;
      if (const json* active = find(input, "activeForm")) {
        if (active->is_string()) {
          task.active_form = active->get<std::string>();
        } else {
          task.active_form.reset();
        }
      }
    }
  } else if (type == "tool_result") {
    const std::string* tool_id = find_string(*content, "tool_id");
    if (!tool_id || tool_id->empty()) return;
    const std::string key = "pending:" + *tool_id;
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    SessionTask task = std::move(it->second);
    entries_.erase(it);
    const json* metadata = find(row, "metadata");
    const json* result = metadata ? find(*metadata, "tool_use_result") : nullptr;
    const json* created = result ? find(*result, "task") : nullptr;
    if (created && created->is_object()) {
      if (const json* id = find(*created, "id"); id && id->is_string()) {
        task.id = id->get<std::string>();
      } else if (id && id->is_number()) {
        task.id = id->dump();
      }
      if (const std::string* subject = find_string(*created, "subject"); subject && !subject->empty())
        task.subject = *subject;
    }
    entries_.insert_or_assign(task.id, std::move(task));
  } else {
    return;
  }
  if (sequence && *sequence > as_of_sequence_) as_of_sequence_ = *sequence;
}

void SessionTaskList::apply_plan_snapshot(const json& steps, std::uint64_t sequence) {
  if (sequence != 0 && as_of_sequence_ >= sequence) return;
  clear();
  for (const json& step : steps) {
    SessionTask task;
    task.order = take_order();
    task.id = std::to_string(task.order);
    if (step.is_object()) {
      if (const std::string* id = find_string(step, "id"); id && !id->empty()) task.id = *id;
      if (const std::string* text = find_string(step, "step")) task.subject = *text;
      if (const std::string* status = find_string(step, "status")) task.status = parse_task_status(*status);
    }
    entries_.insert_or_assign(task.id, std::move(task));
  }
  if (sequence != 0 && sequence > as_of_sequence_) as_of_sequence_ = sequence;
}

TaskSnapshot SessionTaskList::snapshot() const {
  TaskSnapshot out;
  out.as_of_sequence = as_of_sequence_;
  for (const auto& [key, task] : entries_) {
    if (task.status != SessionTaskStatus::Deleted) out.tasks.push_back(task);
  }
  std::sort(out.tasks.begin(), out.tasks.end(),
            [](const SessionTask& a, const SessionTask& b) { return a.order < b.order; });
  return out;
}

std::string_view normalize_tool_name(std::string_view name) {
  constexpr std::string_view kPrefix = "mcp__";
  if (!name.starts_with(kPrefix)) return name;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t separator = rest.find("__");
  if (separator == std::string_view::npos || separator == 0) return name;
  const std::string_view tool = rest.substr(separator + 2);
  return tool.empty() ? name : tool;
}

Result<std::vector<json>, core::IoError> read_jsonl_values(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return unexpected(std::move(bytes.error()));
  const std::string text = core::storage::read_complete_lines(*bytes);
  std::vector<json> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    const std::string_view line = core::trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (auto value = core::storage::parse_json_line(line)) values.push_back(std::move(*value));
  }
  return values;
}

Result<TaskSnapshot, core::IoError> extract_session_tasks(
    const std::filesystem::path& path, const std::optional<adapters::AdapterFamily>& default_family) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return TaskSnapshot{};
  auto rows = read_jsonl_values(path);
  if (!rows) return unexpected(std::move(rows.error()));
  const Family fallback = family_of(default_family);
  SessionTaskList list;
  for (json& row : *rows) {
    if (!row.is_object()) continue;
    const Family family = row_family(row, fallback);
    const json* metadata = find(row, "metadata");
    if (metadata && metadata->is_object()) {
      const json* hidden = find(*metadata, "transcript_hidden");
      const std::string* kind = find_string(*metadata, "codex_row_kind");
      if (hidden && *hidden == true && kind && *kind == "plan_snapshot" && family == Family::Codex &&
          !find_string(*metadata, "codex_child_thread_id")) {
        if (const json* plan = find(*metadata, "codex_plan"); plan && plan->is_array())
          list.apply_plan_snapshot(*plan, row_sequence(row).value_or(0));
        continue;
      }
    }
    const std::string* type = find_string(row, "type");
    if (!type) continue;
    if (*type == "tool_result") {
      list.apply_task_row(row);
    } else if (*type == "tool_use" && (family == Family::Claude || family == Family::Codex)) {
      const json* content = find(row, "content");
      const std::string* name = content ? find_string(*content, "tool_name") : nullptr;
      if (!name) continue;
      const std::string_view reduced = normalize_tool_name(*name);
      if (!is_task_tool(reduced)) continue;
      if (reduced.size() != name->size()) row["content"]["tool_name"] = std::string(reduced);
      list.apply_task_row(row);
    }
  }
  return list.snapshot();
}

}  // namespace tavrin::engine::sessions
