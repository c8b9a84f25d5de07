#include "engine/engine_event.hpp"

#include <charconv>

#include "core/json_text.hpp"

namespace tavrin::engine {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Writes one compact JSON object member by member into a text buffer.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& text(std::string_view key, std::string_view value) {
    this->key(key);
    core::append_json_string(out_, value);
    return *this;
  }
  ObjectWriter& uuid(std::string_view key, const core::Uuid& value) { return text(key, value.to_string()); }
  ObjectWriter& number(std::string_view key, std::uint64_t value) {
    this->key(key);
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
    return *this;
  }
  ObjectWriter& boolean(std::string_view key, bool value) {
    this->key(key);
    out_.append(value ? "true" : "false");
    return *this;
  }
  ObjectWriter& null(std::string_view key) {
    this->key(key);
    out_.append("null");
    return *this;
  }
  /// A member whose value is already JSON text.
  ObjectWriter& raw(std::string_view key, std::string_view json) {
    this->key(key);
    out_.append(json);
    return *this;
  }
  ObjectWriter& value(std::string_view key, const core::JsonValue& value) {
    return raw(key, core::dump_json(value.get()));
  }
  ObjectWriter& texts(std::string_view key, const std::vector<std::string>& values) {
    this->key(key);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_.push_back(',');
      core::append_json_string(out_, values[i]);
    }
    out_.push_back(']');
    return *this;
  }
  ObjectWriter& actions(std::string_view key, const std::vector<ReviewAction>& values) {
    this->key(key);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_.push_back(',');
      ObjectWriter(out_)
          .text("id", values[i].id)
          .text("label", values[i].label)
          .boolean("requires_comment", values[i].requires_comment);
    }
    out_.push_back(']');
    return *this;
  }

 private:
  void key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    core::append_json_string(out_, key);
    out_.push_back(':');
  }

  std::string& out_;
  bool first_ = true;
};

void append_work_item_event(std::string& out, const WorkItemEvent& event) {
  ObjectWriter w(out);
  std::visit(Overloaded{
                 [&](const WorkItemCreated& e) {
                   w.text("event", "created").raw("work_item", e.work_item.write_json());
                 },
                 [&](const WorkItemUpdated& e) {
                   w.text("event", "updated").raw("work_item", e.work_item.write_json());
                 },
                 [&](const WorkItemArchived& e) {
                   w.text("event", "archived").uuid("work_item_id", e.work_item_id);
                 },
             },
             event);
}

void append_session_event(std::string& out, const SessionEvent& event) {
  ObjectWriter(out)
      .text("event", session_kind_name(event.kind))
      .uuid("work_item_id", event.work_item_id)
      .value("message", event.message);
}

void append_workflow_event(std::string& out, const WorkflowEvent& event) {
  ObjectWriter w(out);
  std::visit(Overloaded{
                 [&](const WorkflowRunCreated& e) {
                   w.text("event", "run_created").raw("workflow_run", e.workflow_run.write_json());
                 },
                 [&](const WorkflowRunUpdated& e) {
                   w.text("event", "run_updated").raw("workflow_run", e.workflow_run.write_json());
                 },
                 [&](const WorkflowStepStarted& e) {
                   w.text("event", "step_started")
                       .uuid("run_id", e.run_id)
                       .raw("execution", e.execution.write_json());
                 },
                 [&](const WorkflowStepCompleted& e) {
                   w.text("event", "step_completed")
                       .uuid("run_id", e.run_id)
                       .raw("execution", e.execution.write_json());
                 },
                 [&](const WorkflowStepFailed& e) {
                   w.text("event", "step_failed")
                       .uuid("run_id", e.run_id)
                       .raw("execution", e.execution.write_json())
                       .text("error", e.error);
                 },
                 [&](const WorkflowReviewRequested& e) {
                   w.text("event", "review_requested")
                       .uuid("run_id", e.run_id)
                       .text("step_id", e.step_id)
                       .text("prompt", e.prompt)
                       .actions("actions", e.actions);
                 },
                 [&](const WorkflowReviewSubmitted& e) {
                   w.text("event", "review_submitted")
                       .uuid("run_id", e.run_id)
                       .text("step_id", e.step_id)
                       .text("action", e.action);
                   if (e.comment) {
                     w.text("comment", *e.comment);
                   } else {
                     w.null("comment");
                   }
                 },
                 [&](const WorkflowLoopIterationStarted& e) {
                   w.text("event", "loop_iteration_started")
                       .uuid("run_id", e.run_id)
                       .text("step_id", e.step_id)
                       .number("iteration", e.iteration)
                       .number("max_iterations", e.max_iterations);
                 },
                 [&](const WorkflowConditionalBranchChosen& e) {
                   w.text("event", "conditional_branch_chosen")
                       .uuid("run_id", e.run_id)
                       .text("step_id", e.step_id)
                       .text("branch", e.branch)
                       .texts("active_steps", e.active_steps);
                 },
             },
             event);
}

void append_spec_event(std::string& out, const SpecEvent& event) {
  ObjectWriter w(out);
  std::visit(Overloaded{
                 [&](const SpecArtifactChanged& e) {
                   w.text("event", "artifact_changed")
                       .text("feature_slug", e.feature_slug)
                       .text("artifact_type", e.artifact_type)
                       .text("file_path", e.file_path);
                 },
                 [&](const SpecArtifactStale& e) {
                   w.text("event", "artifact_stale")
                       .text("feature_slug", e.feature_slug)
                       .text("artifact_type", e.artifact_type)
                       .text("changed_dependency", e.changed_dependency);
                 },
                 [&](const SpecMethodologyChanged& e) {
                   w.text("event", "methodology_changed")
                       .text("methodology_id", e.methodology_id)
                       .text("version", e.version);
                 },
                 [&](const SpecRootConfigChanged& e) {
                   w.text("event", "spec_root_config_changed").text("spec_root_path", e.spec_root_path);
                 },
                 [&](const SpecFeatureChanged& e) {
                   w.text("event", "feature_changed")
                       .text("spec_root_path", e.spec_root_path)
                       .text("feature_slug", e.feature_slug)
                       .text("change_type", change_type_name(e.change_type));
                 },
             },
             event);
}

void append_assistant_event(std::string& out, const AssistantEvent& event) {
  ObjectWriter w(out);
  std::visit(
      Overloaded{
          [&](const AssistantCreated& e) { w.text("event", "created").value("assistant", e.assistant); },
          [&](const AssistantUpdated& e) { w.text("event", "updated").value("assistant", e.assistant); },
          [&](const AssistantDeleted& e) { w.text("event", "deleted").text("assistant_id", e.assistant_id); },
          [&](const AssistantWakeStarted& e) {
            w.text("event", "wake_started")
                .text("assistant_id", e.assistant_id)
                .text("trigger", e.trigger)
                .uuid("work_item_id", e.work_item_id);
          },
          [&](const AssistantWakeCompleted& e) {
            w.text("event", "wake_completed")
                .text("assistant_id", e.assistant_id)
                .uuid("work_item_id", e.work_item_id);
          },
          [&](const AssistantChannelMessage& e) {
            w.text("event", "channel_message")
                .text("assistant_id", e.assistant_id)
                .value("message", e.message);
          },
          [&](const AssistantTaskUpdated& e) {
            w.text("event", "task_updated").text("assistant_id", e.assistant_id).value("task", e.task);
          },
          [&](const AssistantActivityUpdated& e) {
            w.text("event", "activity_updated")
                .text("assistant_id", e.assistant_id)
                .text("activity", activity_name(e.activity));
          },
      },
      event);
}

void append_file_activity(std::string& out, const AgentFileActivity& e) {
  ObjectWriter(out)
      .text("event", "agent_file_activity")
      .uuid("work_item_id", e.work_item_id)
      .text("file_path", e.file_path)
      .text("action", file_action_name(e.action))
      .text("tool_id", e.tool_id)
      .text("timestamp", e.timestamp);
}

void append_orchestration(std::string& out, const OrchestrationRunUpdated& e) {
  ObjectWriter w(out);
  w.text("event", "orchestration_run_updated").uuid("run_id", e.run_id);
  if (e.coordinator_work_item_id) w.uuid("coordinator_work_item_id", *e.coordinator_work_item_id);
  w.number("revision", e.revision).text("status", orchestration_status_name(e.status));
}

constexpr std::array<std::string_view, 3> kWorkItemNames = {"work_item_created", "work_item_updated",
                                                            "work_item_archived"};
constexpr std::array<std::string_view, 9> kWorkflowNames = {"workflow_run_created",
                                                            "workflow_run_updated",
                                                            "workflow_step_started",
                                                            "workflow_step_completed",
                                                            "workflow_step_failed",
                                                            "workflow_review_requested",
                                                            "workflow_review_submitted",
                                                            "workflow_loop_iteration_started",
                                                            "workflow_conditional_branch_chosen"};
constexpr std::array<std::string_view, 5> kSpecNames = {"spec_artifact_changed", "spec_artifact_stale",
                                                        "spec_methodology_changed",
                                                        "spec_root_config_changed", "spec_feature_changed"};
// The activity variant's window name differs from its "event" text.
constexpr std::array<std::string_view, 8> kAssistantNames = {
    "assistant_created",      "assistant_updated",        "assistant_deleted",
    "assistant_wake_started", "assistant_wake_completed", "assistant_channel_message",
    "assistant_task_updated", "assistant_activity_update"};

}  // namespace

std::string_view activity_name(AssistantActivity activity) {
  constexpr std::array<std::string_view, 5> names = {"idle", "running", "active", "waiting", "error"};
  return names[static_cast<std::size_t>(activity)];
}

std::string_view change_type_name(FeatureChangeType type) {
  constexpr std::array<std::string_view, 3> names = {"created", "updated", "deleted"};
  return names[static_cast<std::size_t>(type)];
}

std::string_view file_action_name(FileActivityAction action) {
  constexpr std::array<std::string_view, 3> names = {"editing", "done", "clear_all"};
  return names[static_cast<std::size_t>(action)];
}

std::string_view orchestration_status_name(OrchestrationRunStatus status) {
  constexpr std::array<std::string_view, 5> names = {"open", "completed", "failed", "cancelled", "abandoned"};
  return names[static_cast<std::size_t>(status)];
}

std::string_view session_kind_name(SessionEventKind kind) {
  constexpr std::array<std::string_view, 6> names = {"message",           "message_updated",
                                                     "message_streaming", "message_streaming_cloud",
                                                     "tool_progress",     "context_usage_updated"};
  return names[static_cast<std::size_t>(kind)];
}

std::string assistant_event_json(const AssistantEvent& event) {
  std::string out;
  out.reserve(128);
  append_assistant_event(out, event);
  return out;
}

std::string_view EngineEvent::window_name() const {
  return std::visit(
      Overloaded{
          [](const WorkItemEvent& e) { return kWorkItemNames[e.index()]; },
          [](const SessionEvent& e) { return session_kind_name(e.kind); },
          [](const WorkflowEvent& e) { return kWorkflowNames[e.index()]; },
          [](const SpecEvent& e) { return kSpecNames[e.index()]; },
          [](const AssistantEvent& e) { return kAssistantNames[e.index()]; },
          [](const AgentFileActivity&) { return std::string_view("agent_file_activity"); },
          [](const OrchestrationRunUpdated&) { return std::string_view("orchestration_run_updated"); },
      },
      kind_);
}

void EngineEvent::append_window_json(std::string& out) const {
  std::visit(Overloaded{
                 [&](const WorkItemEvent& e) { append_work_item_event(out, e); },
                 [&](const SessionEvent& e) { append_session_event(out, e); },
                 [&](const WorkflowEvent& e) { append_workflow_event(out, e); },
                 [&](const SpecEvent& e) { append_spec_event(out, e); },
                 [&](const AssistantEvent& e) { append_assistant_event(out, e); },
                 [&](const AgentFileActivity& e) { append_file_activity(out, e); },
                 [&](const OrchestrationRunUpdated& e) { append_orchestration(out, e); },
             },
             kind_);
}

std::string EngineEvent::to_window_json() const {
  std::string out;
  out.reserve(128);
  append_window_json(out);
  return out;
}

bool EngineEvent::cloud_accepts() const {
  return std::visit(
      Overloaded{
          [](const WorkItemEvent& e) { return !std::holds_alternative<WorkItemCreated>(e); },
          [](const SessionEvent& e) { return e.kind != SessionEventKind::MessageStreaming; },
          [](const WorkflowEvent&) { return true; },
          [](const AssistantEvent& e) { return std::holds_alternative<AssistantChannelMessage>(e); },
          [](const auto&) { return false; },
      },
      kind_);
}

const core::WorkItemFull* EngineEvent::updated_work_item() const {
  const auto* event = std::get_if<WorkItemEvent>(&kind_);
  if (!event) return nullptr;
  const auto* updated = std::get_if<WorkItemUpdated>(event);
  return updated ? &updated->work_item : nullptr;
}

const core::Uuid* EngineEvent::archived_work_item_id() const {
  const auto* event = std::get_if<WorkItemEvent>(&kind_);
  if (!event) return nullptr;
  const auto* archived = std::get_if<WorkItemArchived>(event);
  return archived ? &archived->work_item_id : nullptr;
}

}  // namespace tavrin::engine
