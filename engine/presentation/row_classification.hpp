#pragma once

// Which rows carry a fact of their own (a prompt and its answer, a task-list
// update, a lifecycle marker, a model event) rather than plain text, thinking,
// tool or error content, and what that fact is. Pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_family.hpp"
#include "core/session_row.hpp"
#include "engine/presentation/row_shaping.hpp"

namespace tavrin::engine::presentation {

/// Which agent adapter wrote a row; none for another or an unknown adapter.
using RowFamily = std::optional<adapters::AdapterFamily>;

/// Who raised a prompt, as the history views name it; rows that predate
/// prompt rows count as `legacy`.
enum class PromptSource : std::uint8_t { Mcp, Adapter, ToolUse, Legacy };

constexpr std::array<std::pair<PromptSource, std::string_view>, 4> enum_names(PromptSource) {
  return {{{PromptSource::Mcp, "mcp"},
           {PromptSource::Adapter, "adapter"},
           {PromptSource::ToolUse, "tool_use"},
           {PromptSource::Legacy, "legacy"}}};
}

/// The same five outcomes as a prompt row's resolution.
using PromptResolutionStatus = core::PromptResolution;

enum class TaskSource : std::uint8_t { TaskCreate, TaskUpdate, TodoWrite, WriteTodos, CodexPlan };

constexpr std::array<std::pair<TaskSource, std::string_view>, 5> enum_names(TaskSource) {
  return {{{TaskSource::TaskCreate, "TaskCreate"},
           {TaskSource::TaskUpdate, "TaskUpdate"},
           {TaskSource::TodoWrite, "TodoWrite"},
           {TaskSource::WriteTodos, "write_todos"},
           {TaskSource::CodexPlan, "codex_plan"}}};
}

enum class ModelEventKind : std::uint8_t { Usage, Selection, Reroute };

constexpr std::array<std::pair<ModelEventKind, std::string_view>, 3> enum_names(ModelEventKind) {
  return {{{ModelEventKind::Usage, "usage"},
           {ModelEventKind::Selection, "selection"},
           {ModelEventKind::Reroute, "reroute"}}};
}

/// Whether a tool call has found its result.
struct ToolPairing {
  enum class Status : std::uint8_t { Paired, Unpaired, ImplicitSuccess };
  Status status = Status::Unpaired;
  std::optional<std::uint64_t> result_line;
  std::optional<std::uint64_t> duration_ms;
  friend bool operator==(const ToolPairing&, const ToolPairing&) = default;
};

struct PromptPendingClass {
  std::string prompt_id;
  core::PromptKind prompt_kind = core::PromptKind::Permission;
  PromptSource source = PromptSource::Adapter;
  friend bool operator==(const PromptPendingClass&, const PromptPendingClass&) = default;
};

struct PromptResolvedClass {
  std::string prompt_id;
  core::PromptKind prompt_kind = core::PromptKind::Permission;
  PromptResolutionStatus status = PromptResolutionStatus::Answered;
  std::optional<std::string> resolved_by_id;
  std::optional<std::string> resolved_by_name;
  friend bool operator==(const PromptResolvedClass&, const PromptResolvedClass&) = default;
};

struct TaskClass {
  TaskSource task_source = TaskSource::TodoWrite;
  std::optional<ToolPairing> pairing;
  friend bool operator==(const TaskClass&, const TaskClass&) = default;
};

struct LifecycleClass {
  std::string lifecycle_kind;
  friend bool operator==(const LifecycleClass&, const LifecycleClass&) = default;
};

struct ModelClass {
  ModelEventKind model_event = ModelEventKind::Usage;
  std::optional<std::string> model;
  std::optional<std::string> from_model;
  std::optional<std::string> to_model;
  friend bool operator==(const ModelClass&, const ModelClass&) = default;
};

/// The fact a row carries; none for an ordinary row.
using RowClass = std::optional<
    std::variant<PromptPendingClass, PromptResolvedClass, TaskClass, LifecycleClass, ModelClass>>;

/// The family a row's metadata names: no metadata or no `adapter_family`
/// gives the default; metadata that is not an object, or a family other than
/// "claude", "codex" or "acp", gives none.
RowFamily adapter_family_of(const nlohmann::json* metadata, RowFamily default_family);

/// The family a JSON value names: one of the three names exactly, else none.
RowFamily adapter_family_named(const nlohmann::json& value);

/// The tool style of a family as tool classification takes it: 0 claude and
/// codex, 1 acp, 2 any other.
std::uint8_t tool_style(RowFamily family);

/// The status a text names exactly; no text or another text gives `Answered`
/// for a question and `Denied` otherwise.
PromptResolutionStatus resolution_status_from_text(std::optional<std::string_view> text,
                                                   core::PromptKind kind);

/// The part after the last "__" of a name that begins with "mcp__"; any
/// other name unchanged.
std::string_view strip_mcp_prefix(std::string_view name);

/// The fact `row` carries, rows that name no family counting as
/// `default_family`.
RowClass classify_row(const RowView& row, RowFamily default_family);

}  // namespace tavrin::engine::presentation
