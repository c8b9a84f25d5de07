#pragma once

// The one record in which engine subsystems tell the front ends and the cloud
// that something happened. Publishers build an `EngineEvent` and hand it to
// the dispatcher, which passes a copy to the host's sink.
//
// Seven kinds, thirty-three variants, in their declared order. Each variant
// has a window event name and a window form: one compact JSON object whose
// first member "event" names the variant.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_value.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "engine/workflows/workflow_run.hpp"

namespace tavrin::engine {

// ---- Small records and enumerations ----

/// An assistant's rolled-up activity; written as its lowercase name.
enum class AssistantActivity { Idle, Running, Active, Waiting, Error };
/// "idle", "running", "active", "waiting" or "error".
std::string_view activity_name(AssistantActivity activity);

enum class FeatureChangeType { Created, Updated, Deleted };
/// "created", "updated" or "deleted".
std::string_view change_type_name(FeatureChangeType type);

enum class FileActivityAction { Editing, Done, ClearAll };
/// "editing", "done" or "clear_all".
std::string_view file_action_name(FileActivityAction action);

enum class OrchestrationRunStatus { Open, Completed, Failed, Cancelled, Abandoned };
/// "open", "completed", "failed", "cancelled" or "abandoned".
std::string_view orchestration_status_name(OrchestrationRunStatus status);

struct ReviewAction {
  std::string id;
  std::string label;
  bool requires_comment = false;
  friend bool operator==(const ReviewAction&, const ReviewAction&) = default;
};

// ---- Work items ----

struct WorkItemCreated {
  core::WorkItemFull work_item;
};
struct WorkItemUpdated {
  core::WorkItemFull work_item;
};
struct WorkItemArchived {
  core::Uuid work_item_id;
};
using WorkItemEvent = std::variant<WorkItemCreated, WorkItemUpdated, WorkItemArchived>;

// ---- Sessions: every variant carries the session's work item and a value ----

enum class SessionEventKind {
  Message,
  MessageUpdated,
  MessageStreaming,
  /// Streaming output meant for the relay only; never shown in a window.
  MessageStreamingCloud,
  ToolProgress,
  ContextUsageUpdated,
};

struct SessionEvent {
  SessionEventKind kind = SessionEventKind::Message;
  core::Uuid work_item_id;
  /// For message and message_updated a session row value; otherwise the
  /// variant's own payload.
  core::JsonValue message;
};

// ---- Workflows ----

struct WorkflowRunCreated {
  workflows::WorkflowRun workflow_run;
};
struct WorkflowRunUpdated {
  workflows::WorkflowRun workflow_run;
};
struct WorkflowStepStarted {
  core::Uuid run_id;
  workflows::StepExecution execution;
};
struct WorkflowStepCompleted {
  core::Uuid run_id;
  workflows::StepExecution execution;
};
struct WorkflowStepFailed {
  core::Uuid run_id;
  workflows::StepExecution execution;
  std::string error;
};
struct WorkflowReviewRequested {
  core::Uuid run_id;
  std::string step_id;
  std::string prompt;
  std::vector<ReviewAction> actions;
};
struct WorkflowReviewSubmitted {
  core::Uuid run_id;
  std::string step_id;
  std::string action;
  std::optional<std::string> comment;
};
struct WorkflowLoopIterationStarted {
  core::Uuid run_id;
  std::string step_id;
  std::uint32_t iteration = 0;
  std::uint32_t max_iterations = 0;
};
struct WorkflowConditionalBranchChosen {
  core::Uuid run_id;
  std::string step_id;
  std::string branch;
  std::vector<std::string> active_steps;
};
using WorkflowEvent =
    std::variant<WorkflowRunCreated, WorkflowRunUpdated, WorkflowStepStarted, WorkflowStepCompleted,
                 WorkflowStepFailed, WorkflowReviewRequested, WorkflowReviewSubmitted,
                 WorkflowLoopIterationStarted, WorkflowConditionalBranchChosen>;

// ---- Specs ----

struct SpecArtifactChanged {
  std::string feature_slug;
  std::string artifact_type;
  std::string file_path;
};
struct SpecArtifactStale {
  std::string feature_slug;
  std::string artifact_type;
  std::string changed_dependency;
};
struct SpecMethodologyChanged {
  std::string methodology_id;
  std::string version;
};
struct SpecRootConfigChanged {
  std::string spec_root_path;
};
struct SpecFeatureChanged {
  std::string spec_root_path;
  std::string feature_slug;
  FeatureChangeType change_type = FeatureChangeType::Created;
};
using SpecEvent = std::variant<SpecArtifactChanged, SpecArtifactStale, SpecMethodologyChanged,
                               SpecRootConfigChanged, SpecFeatureChanged>;

// ---- Assistants ----

/// The assistant record travels in its front-end JSON form; its "id" member
/// holds the assistant's UUID as text.
struct AssistantCreated {
  core::JsonValue assistant;
};
struct AssistantUpdated {
  core::JsonValue assistant;
};
struct AssistantDeleted {
  std::string assistant_id;
};
struct AssistantWakeStarted {
  std::string assistant_id;
  std::string trigger;
  core::Uuid work_item_id;
};
struct AssistantWakeCompleted {
  std::string assistant_id;
  core::Uuid work_item_id;
};
struct AssistantChannelMessage {
  std::string assistant_id;
  core::JsonValue message;
};
struct AssistantTaskUpdated {
  std::string assistant_id;
  core::JsonValue task;
};
struct AssistantActivityUpdated {
  std::string assistant_id;
  AssistantActivity activity = AssistantActivity::Idle;
};
using AssistantEvent = std::variant<AssistantCreated, AssistantUpdated, AssistantDeleted,
                                    AssistantWakeStarted, AssistantWakeCompleted, AssistantChannelMessage,
                                    AssistantTaskUpdated, AssistantActivityUpdated>;

/// The window form of an assistant event on its own (the cloud path's content).
std::string assistant_event_json(const AssistantEvent& event);

// ---- The last two kinds ----

struct AgentFileActivity {
  core::Uuid work_item_id;
  std::string file_path;
  FileActivityAction action = FileActivityAction::Editing;
  std::string tool_id;
  /// RFC 3339 text.
  std::string timestamp;
};

struct OrchestrationRunUpdated {
  core::Uuid run_id;
  std::optional<core::Uuid> coordinator_work_item_id;
  std::uint64_t revision = 0;
  OrchestrationRunStatus status = OrchestrationRunStatus::Open;
};

// ---- The event ----

namespace detail {
template <class T, class V>
struct IsAlternativeOf : std::false_type {};
template <class T, class... A>
struct IsAlternativeOf<T, std::variant<A...>> : std::bool_constant<(std::same_as<T, A> || ...)> {};
}  // namespace detail

class EngineEvent {
 public:
  using Kind = std::variant<WorkItemEvent, SessionEvent, WorkflowEvent, SpecEvent, AssistantEvent,
                            AgentFileActivity, OrchestrationRunUpdated>;

  /// Builds an event from a kind or from one variant of a kind
  /// (`EngineEvent(WorkItemUpdated{item})`).
  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, EngineEvent>)
      EngineEvent(T&& value)  // NOLINT: implicit on purpose, publishers build events in place
      : kind_(wrap(std::forward<T>(value))) {}

  const Kind& kind() const { return kind_; }
  Kind& kind() { return kind_; }

  /// The window event name of the variant ("work_item_updated", "message",
  /// "assistant_activity_update", ...).
  std::string_view window_name() const;
  /// Appends the window form: compact JSON, "event" first, then the variant's
  /// members in their order. Every variant has one; nothing can fail.
  void append_window_json(std::string& out) const;
  /// The window form as a new text.
  std::string to_window_json() const;
  /// The cloud accept rule: work-item updated and archived events, session
  /// events but message_streaming, workflow events and assistant channel
  /// messages may go on to the cloud path; nothing else.
  bool cloud_accepts() const;

  /// The session event, or null.
  const SessionEvent* session() const { return std::get_if<SessionEvent>(&kind_); }
  SessionEvent* session() { return std::get_if<SessionEvent>(&kind_); }
  /// The work item of a work-item updated event, or null.
  const core::WorkItemFull* updated_work_item() const;
  /// The id of a work-item archived event, or null.
  const core::Uuid* archived_work_item_id() const;
  /// The assistant event, or null.
  const AssistantEvent* assistant() const { return std::get_if<AssistantEvent>(&kind_); }

 private:
  template <class T>
  static Kind wrap(T&& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (detail::IsAlternativeOf<U, Kind>::value) {
      return Kind(std::forward<T>(value));
    } else if constexpr (detail::IsAlternativeOf<U, WorkItemEvent>::value) {
      return Kind(WorkItemEvent(std::forward<T>(value)));
    } else if constexpr (detail::IsAlternativeOf<U, WorkflowEvent>::value) {
      return Kind(WorkflowEvent(std::forward<T>(value)));
    } else if constexpr (detail::IsAlternativeOf<U, SpecEvent>::value) {
      return Kind(SpecEvent(std::forward<T>(value)));
    } else {
      static_assert(detail::IsAlternativeOf<U, AssistantEvent>::value, "not an engine event");
      return Kind(AssistantEvent(std::forward<T>(value)));
    }
  }

  Kind kind_;
};

/// The session event kind's window name and "event" text ("message", ...).
std::string_view session_kind_name(SessionEventKind kind);

}  // namespace tavrin::engine
