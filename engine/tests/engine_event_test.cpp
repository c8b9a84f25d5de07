#include "engine/engine_event.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine {
namespace {

const core::Uuid kId = *core::Uuid::parse("11111111-2222-4333-8444-555555555555");
const core::Uuid kRun = *core::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

core::WorkItemFull sample_item() {
  core::WorkItemFull item;
  item.id = kId;
  item.name = "Fix";
  item.created_at = *core::parse_rfc3339("2024-05-06T07:08:09Z");
  item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}};
  return item;
}

SessionEvent session(SessionEventKind kind) {
  return SessionEvent{kind, kId, nlohmann::json{{"type", "assistant"}, {"id", "r1"}}};
}

TEST(EngineEvent, WindowNamesAndPayloadsOfEveryKind) {
  struct Case {
    EngineEvent event;
    std::string_view name;
    std::string json;
  };
  const std::string item_json = sample_item().write_json();
  const Case cases[] = {
      {WorkItemCreated{sample_item()}, "work_item_created",
       R"({"event":"created","work_item":)" + item_json + "}"},
      {WorkItemUpdated{sample_item()}, "work_item_updated",
       R"({"event":"updated","work_item":)" + item_json + "}"},
      {WorkItemArchived{kId}, "work_item_archived",
       R"({"event":"archived","work_item_id":"11111111-2222-4333-8444-555555555555"})"},
      {session(SessionEventKind::MessageUpdated), "message_updated",
       R"({"event":"message_updated","work_item_id":"11111111-2222-4333-8444-555555555555",)"
       R"("message":{"id":"r1","type":"assistant"}})"},
      {session(SessionEventKind::ContextUsageUpdated), "context_usage_updated",
       R"({"event":"context_usage_updated","work_item_id":"11111111-2222-4333-8444-555555555555",)"
       R"("message":{"id":"r1","type":"assistant"}})"},
      {WorkflowReviewRequested{kRun, "review", "Look", {}}, "workflow_review_requested",
       R"({"event":"review_requested","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e","step_id":"review",)"
       R"("prompt":"Look","actions":[]})"},
      {WorkflowReviewRequested{kRun, "review", "Look", {{"ok", "Approve", false}, {"no", "Reject", true}}},
       "workflow_review_requested",
       R"({"event":"review_requested","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e","step_id":"review",)"
       R"("prompt":"Look","actions":[{"id":"ok","label":"Approve","requires_comment":false},)"
       R"({"id":"no","label":"Reject","requires_comment":true}]})"},
      {WorkflowReviewSubmitted{kRun, "review", "ok", std::nullopt}, "workflow_review_submitted",
       R"({"event":"review_submitted","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e","step_id":"review",)"
       R"("action":"ok","comment":null})"},
      {WorkflowLoopIterationStarted{kRun, "loop", 2, 5}, "workflow_loop_iteration_started",
       R"({"event":"loop_iteration_started","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e","step_id":"loop",)"
       R"("iteration":2,"max_iterations":5})"},
      {WorkflowConditionalBranchChosen{kRun, "if", "then", {"a", "b"}}, "workflow_conditional_branch_chosen",
       R"({"event":"conditional_branch_chosen","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
       R"("step_id":"if","branch":"then","active_steps":["a","b"]})"},
      {WorkflowStepFailed{kRun, workflows::StepExecution{.step_id = "s", .name = "S"}, "boom"},
       "workflow_step_failed",
       R"({"event":"step_failed","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e","execution":{"step_id":"s",)"
       R"("name":"S","iteration":0,"status":"pending","retry_count":0},"error":"boom"})"},
      {SpecFeatureChanged{"/specs", "login", FeatureChangeType::Deleted}, "spec_feature_changed",
       R"({"event":"feature_changed","spec_root_path":"/specs","feature_slug":"login","change_type":"deleted"})"},
      {SpecArtifactStale{"login", "plan", "spec"}, "spec_artifact_stale",
       R"({"event":"artifact_stale","feature_slug":"login","artifact_type":"plan","changed_dependency":"spec"})"},
      {AssistantActivityUpdated{"a-1", AssistantActivity::Waiting}, "assistant_activity_update",
       R"({"event":"activity_updated","assistant_id":"a-1","activity":"waiting"})"},
      {AssistantWakeStarted{"a-1", "heartbeat", kId}, "assistant_wake_started",
       R"({"event":"wake_started","assistant_id":"a-1","trigger":"heartbeat",)"
       R"("work_item_id":"11111111-2222-4333-8444-555555555555"})"},
      {AssistantCreated{nlohmann::json{{"id", "a-1"}, {"name", "Ada"}}}, "assistant_created",
       R"({"event":"created","assistant":{"id":"a-1","name":"Ada"}})"},
      {AgentFileActivity{kId, "src/a \"b\".rs", FileActivityAction::ClearAll, "t1", "2024-05-06T07:08:09Z"},
       "agent_file_activity",
       R"({"event":"agent_file_activity","work_item_id":"11111111-2222-4333-8444-555555555555",)"
       R"("file_path":"src/a \"b\".rs","action":"clear_all","tool_id":"t1","timestamp":"2024-05-06T07:08:09Z"})"},
      {OrchestrationRunUpdated{kRun, std::nullopt, 7, OrchestrationRunStatus::Abandoned},
       "orchestration_run_updated",
       R"({"event":"orchestration_run_updated","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e","revision":7,)"
       R"("status":"abandoned"})"},
      {OrchestrationRunUpdated{kRun, kId, 8, OrchestrationRunStatus::Open}, "orchestration_run_updated",
       R"({"event":"orchestration_run_updated","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
       R"("coordinator_work_item_id":"11111111-2222-4333-8444-555555555555","revision":8,"status":"open"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.window_name(), c.name);
    EXPECT_EQ(c.event.to_window_json(), c.json) << c.name;
    EXPECT_TRUE(nlohmann::json::accept(c.event.to_window_json())) << c.name;
  }
}

TEST(EngineEvent, RunEventsCarryTheRunsFrontEndForm) {
  workflows::WorkflowRun run =
      workflows::WorkflowRun::create(kRun, "Nightly", workflows::TriggerType::Manual, "user", {"go", {}});
  EXPECT_EQ(EngineEvent(WorkflowRunUpdated{run}).to_window_json(),
            R"({"event":"run_updated","workflow_run":)" + run.write_json() + "}");
}

TEST(EngineEvent, CloudAcceptRule) {
  struct Case {
    EngineEvent event;
    bool accepted;
  };
  const Case cases[] = {
      {WorkItemCreated{sample_item()}, false},
      {WorkItemUpdated{sample_item()}, true},
      {WorkItemArchived{kId}, true},
      {session(SessionEventKind::Message), true},
      {session(SessionEventKind::MessageStreaming), false},
      {session(SessionEventKind::MessageStreamingCloud), true},
      {session(SessionEventKind::ToolProgress), true},
      {WorkflowStepStarted{kRun, {}}, true},
      {WorkflowReviewSubmitted{kRun, "s", "ok", "fine"}, true},
      {SpecRootConfigChanged{"/specs"}, false},
      {SpecMethodologyChanged{"m", "1.0.0"}, false},
      {AssistantChannelMessage{"a-1", nlohmann::json::object()}, true},
      {AssistantActivityUpdated{"a-1", AssistantActivity::Idle}, false},
      {AssistantDeleted{"a-1"}, false},
      {AgentFileActivity{kId, "f", FileActivityAction::Done, "t", "now"}, false},
      {OrchestrationRunUpdated{kRun, std::nullopt, 1, OrchestrationRunStatus::Open}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.event.cloud_accepts(), c.accepted) << c.event.window_name();
}

TEST(EngineEvent, CopiesAreDeep) {
  EngineEvent original = session(SessionEventKind::Message);
  EngineEvent copy = original;
  copy.session()->message.get()["type"] = "tool_use";
  EXPECT_EQ(original.session()->message.get()["type"], "assistant");
  EXPECT_EQ(copy.updated_work_item(), nullptr);
  EXPECT_EQ(EngineEvent(WorkItemUpdated{sample_item()}).updated_work_item()->id, kId);
  EXPECT_EQ(*EngineEvent(WorkItemArchived{kId}).archived_work_item_id(), kId);
}

}  // namespace
}  // namespace tavrin::engine
