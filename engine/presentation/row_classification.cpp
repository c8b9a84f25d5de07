#include "engine/presentation/row_classification.hpp"

#include <nlohmann/json.hpp>

#include "engine/cloud/row_trimming.hpp"

namespace tavrin::engine::presentation {

namespace {

using nlohmann::json;

// The member `key` of an object when it is a string.
std::optional<std::string> text_of(const json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The content's prompt id under `key` when it is a string (empty included),
// else the row's own id.
std::string prompt_id_of(const RowView& row, std::string_view key) {
  auto id = text_of(row.content, key);
  return id ? *id : std::string(row.id);
}

core::PromptKind prompt_kind_from_text(const std::optional<std::string>& text) {
  if (text == "plan") return core::PromptKind::Plan;
  if (text == "question") return core::PromptKind::Question;
  return core::PromptKind::Permission;
}

PromptSource prompt_source_from_text(const std::optional<std::string>& text) {
  if (text == "mcp") return PromptSource::Mcp;
  if (text == "tool_use") return PromptSource::ToolUse;
  if (text == "legacy") return PromptSource::Legacy;
  return PromptSource::Adapter;
}

RowClass classify_codex_system_row(const RowView& row, RowFamily default_family) {
  if (adapter_family_of(row.metadata, default_family) != adapters::AdapterFamily::Codex) return std::nullopt;
  if (row.metadata_object == nullptr || row.metadata_object->empty()) return std::nullopt;
  const auto kind = text_of(row.metadata_object, "codex_row_kind");
  if (kind == "model_rerouted") {
    return ModelClass{ModelEventKind::Reroute, std::nullopt, text_of(row.metadata_object, "codex_from_model"),
                      text_of(row.metadata_object, "codex_to_model")};
  }
  if (kind == "plan_snapshot") return TaskClass{TaskSource::CodexPlan, std::nullopt};
  if (kind == "context_compaction" || kind == "subagent_lifecycle") return LifecycleClass{*kind};
  return std::nullopt;
}

RowClass classify_question(const RowView& row) {
  const json& content = *row.content;
  auto answered = content.find("answered");
  const std::string id = prompt_id_of(row, "question_id");
  if (answered == content.end() || !answered->is_boolean() || !answered->get<bool>()) {
    return PromptPendingClass{id, core::PromptKind::Question, PromptSource::Legacy};
  }
  auto reason = content.find("cancelled_reason");
  const bool cancelled = reason != content.end() && !reason->is_null();
  return PromptResolvedClass{id, core::PromptKind::Question,
                             cancelled ? PromptResolutionStatus::Cancelled : PromptResolutionStatus::Answered,
                             std::nullopt, std::nullopt};
}

RowClass classify_permission(const RowView& row) {
  const auto tool = text_of(row.content, "tool_name");
  const core::PromptKind kind =
      tool == "CodexPlan" || tool == "ExitPlanMode" ? core::PromptKind::Plan : core::PromptKind::Permission;
  const std::string id = prompt_id_of(row, "permission_id");
  const auto status = text_of(row.content, "status");
  if (status && *status != "pending") {
    return PromptResolvedClass{id, kind, resolution_status_from_text(*status, kind), std::nullopt,
                               std::nullopt};
  }
  return PromptPendingClass{id, kind, PromptSource::Legacy};
}

RowClass classify_tool_use(const RowView& row, RowFamily default_family) {
  const std::string name = text_of(row.content, "tool_name").value_or("");
  const std::uint8_t style = tool_style(adapter_family_of(row.metadata, default_family));
  const ToolPairing unpaired{ToolPairing::Status::Unpaired, std::nullopt, std::nullopt};
  switch (cloud::classify_tool(name, style)) {
    case cloud::kToolClassTaskCreate:
      return TaskClass{TaskSource::TaskCreate, unpaired};
    case cloud::kToolClassTaskUpdate:
      return TaskClass{TaskSource::TaskUpdate, unpaired};
    case cloud::kToolClassTodoList: {
      const std::string_view stripped = strip_mcp_prefix(name);
      if (stripped == "TodoWrite") return TaskClass{TaskSource::TodoWrite, unpaired};
      if (stripped == "write_todos") return TaskClass{TaskSource::WriteTodos, unpaired};
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

RowFamily adapter_family_of(const json* metadata, RowFamily default_family) {
  if (metadata == nullptr) return default_family;
  if (!metadata->is_object()) return std::nullopt;
  auto family = metadata->find("adapter_family");
  if (family == metadata->end()) return default_family;
  return adapter_family_named(*family);
}

RowFamily adapter_family_named(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return adapters::adapter_family_named(value.get_ref<const std::string&>());
}

std::uint8_t tool_style(RowFamily family) {
  if (!family) return 2;
  switch (*family) {
    case adapters::AdapterFamily::Claude:
    case adapters::AdapterFamily::Codex:
      return 0;
    case adapters::AdapterFamily::Acp:
      return 1;
  }
  return 2;
}

PromptResolutionStatus resolution_status_from_text(std::optional<std::string_view> text,
                                                   core::PromptKind kind) {
  if (text == "approved") return PromptResolutionStatus::Approved;
  if (text == "denied") return PromptResolutionStatus::Denied;
  if (text == "answered") return PromptResolutionStatus::Answered;
  if (text == "cancelled") return PromptResolutionStatus::Cancelled;
  if (text == "always_allowed") return PromptResolutionStatus::AlwaysAllowed;
  return kind == core::PromptKind::Question ? PromptResolutionStatus::Answered
                                            : PromptResolutionStatus::Denied;
}

std::string_view strip_mcp_prefix(std::string_view name) {
  if (!name.starts_with("mcp__")) return name;
  return name.substr(name.rfind("__") + 2);
}

RowClass classify_row(const RowView& row, RowFamily default_family) {
  const std::string_view type = row.type;
  if (type == "usage" || type == "model_usage") {
    return ModelClass{ModelEventKind::Usage, text_of(row.content, "model"), std::nullopt, std::nullopt};
  }
  if (type == "model_selection") {
    return ModelClass{ModelEventKind::Selection, text_of(row.content, "model"), std::nullopt, std::nullopt};
  }
  if (type == "model_reroute") {
    return ModelClass{ModelEventKind::Reroute, std::nullopt, text_of(row.content, "from_model"),
                      text_of(row.content, "to_model")};
  }
  if (type == "system") return classify_codex_system_row(row, default_family);
  if (type == "turn_complete" || type == "compaction" || type == "context_compaction" ||
      type == "subagent_lifecycle") {
    return LifecycleClass{std::string(type)};
  }
  if (type == "question") return classify_question(row);
  if (type == "permission") return classify_permission(row);
  if (type == "prompt_pending") {
    return PromptPendingClass{prompt_id_of(row, "prompt_id"),
                              prompt_kind_from_text(text_of(row.content, "prompt_kind")),
                              prompt_source_from_text(text_of(row.content, "source"))};
  }
  if (type == "prompt_resolved") {
    const core::PromptKind kind = prompt_kind_from_text(text_of(row.content, "prompt_kind"));
    const auto status = text_of(row.content, "status");
    return PromptResolvedClass{
        prompt_id_of(row, "prompt_id"), kind,
        resolution_status_from_text(status ? std::optional<std::string_view>(*status) : std::nullopt, kind),
        text_of(row.content, "resolved_by_id"), text_of(row.content, "resolved_by_name")};
  }
  if (type == "tool_use") return classify_tool_use(row, default_family);
  return std::nullopt;
}

}  // namespace tavrin::engine::presentation
