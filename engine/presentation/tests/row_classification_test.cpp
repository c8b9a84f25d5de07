#include "engine/presentation/row_classification.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::presentation {
namespace {

using adapters::AdapterFamily;
using nlohmann::json;

RowClass classify(std::string type, json content, json metadata = nullptr,
                  RowFamily default_family = AdapterFamily::Claude) {
  json value = {
      {"id", "row-id"}, {"timestamp", "t"}, {"type", std::move(type)}, {"content", std::move(content)}};
  if (!metadata.is_null()) value["metadata"] = std::move(metadata);
  auto view = read_row_view(value);
  EXPECT_TRUE(view);
  return classify_row(*view, default_family);
}

template <class T>
T as(const RowClass& row_class) {
  EXPECT_TRUE(row_class.has_value());
  EXPECT_TRUE(row_class && std::holds_alternative<T>(*row_class));
  return row_class && std::holds_alternative<T>(*row_class) ? std::get<T>(*row_class) : T{};
}

TEST(RowClassification, CodexSystemRowsClassifyOnlyForCodex) {
  const json metadata = {{"codex_row_kind", "model_rerouted"}, {"codex_to_model", "gpt-5"}};
  EXPECT_FALSE(classify("system", {{"text", "x"}}, metadata));
  json codex = metadata;
  codex["adapter_family"] = "codex";
  const auto reroute = as<ModelClass>(classify("system", {{"text", "x"}}, codex));
  EXPECT_EQ(reroute.model_event, ModelEventKind::Reroute);
  EXPECT_EQ(reroute.from_model, std::nullopt);
  EXPECT_EQ(reroute.to_model, "gpt-5");

  EXPECT_EQ(as<TaskClass>(classify("system", json::object(), {{"codex_row_kind", "plan_snapshot"}},
                                   AdapterFamily::Codex)),
            (TaskClass{TaskSource::CodexPlan, std::nullopt}));
  EXPECT_EQ(as<LifecycleClass>(classify("system", json::object(), {{"codex_row_kind", "subagent_lifecycle"}},
                                        AdapterFamily::Codex))
                .lifecycle_kind,
            "subagent_lifecycle");
  EXPECT_FALSE(classify("system", json::object(), json::object(), AdapterFamily::Codex));
}

TEST(RowClassification, QuestionsArePendingUntilAnsweredIsTrue) {
  EXPECT_EQ(as<PromptPendingClass>(classify("question", {{"question_id", "q1"}, {"answered", "yes"}})),
            (PromptPendingClass{"q1", core::PromptKind::Question, PromptSource::Legacy}));
  EXPECT_EQ(
      as<PromptResolvedClass>(
          classify("question", {{"question_id", "q1"}, {"answered", true}, {"cancelled_reason", nullptr}}))
          .status,
      PromptResolutionStatus::Answered);
  EXPECT_EQ(
      as<PromptResolvedClass>(classify("question", {{"answered", true}, {"cancelled_reason", "stopped"}})),
      (PromptResolvedClass{"row-id", core::PromptKind::Question, PromptResolutionStatus::Cancelled,
                           std::nullopt, std::nullopt}));
}

TEST(RowClassification, PermissionStatusDecidesPendingOrResolved) {
  struct Case {
    json status;
    std::optional<PromptResolutionStatus> resolved;
  };
  const std::vector<Case> cases = {{"approved", PromptResolutionStatus::Approved},
                                   {"pending", std::nullopt},
                                   {"APPROVED", PromptResolutionStatus::Denied},
                                   {"maybe", PromptResolutionStatus::Denied},
                                   {3, std::nullopt},
                                   {nullptr, std::nullopt}};
  for (const auto& c : cases) {
    const RowClass row_class = classify("permission", {{"permission_id", "p"}, {"status", c.status}});
    if (c.resolved) {
      EXPECT_EQ(as<PromptResolvedClass>(row_class).status, *c.resolved) << c.status.dump();
    } else {
      EXPECT_EQ(as<PromptPendingClass>(row_class).source, PromptSource::Legacy) << c.status.dump();
    }
  }
  EXPECT_EQ(as<PromptPendingClass>(classify("permission", {{"tool_name", "ExitPlanMode"}})).prompt_kind,
            core::PromptKind::Plan);
}

TEST(RowClassification, PromptRowsReadKindSourceAndResolver) {
  EXPECT_EQ(as<PromptPendingClass>(classify(
                "prompt_pending", {{"prompt_id", ""}, {"prompt_kind", "plan"}, {"source", "orchestration"}})),
            (PromptPendingClass{"", core::PromptKind::Plan, PromptSource::Adapter}));
  EXPECT_EQ(as<PromptResolvedClass>(classify("prompt_resolved", {{"prompt_kind", "question"}})).status,
            PromptResolutionStatus::Answered);
  EXPECT_EQ(as<PromptResolvedClass>(classify("prompt_resolved", {{"prompt_id", "p"},
                                                                 {"status", "always_allowed"},
                                                                 {"resolved_by_id", "u"},
                                                                 {"resolved_by_name", "Ada"}})),
            (PromptResolvedClass{"p", core::PromptKind::Permission, PromptResolutionStatus::AlwaysAllowed,
                                 "u", "Ada"}));
  EXPECT_EQ(as<PromptResolvedClass>(classify("prompt_resolved", {{"prompt_id", "p"}})).status,
            PromptResolutionStatus::Denied);
}

TEST(RowClassification, TaskToolsByStyleAndOtherTypes) {
  const RowClass todo = classify("tool_use", {{"tool_name", "mcp__srv__TodoWrite"}});
  EXPECT_EQ(as<TaskClass>(todo).task_source, TaskSource::TodoWrite);
  EXPECT_EQ(as<TaskClass>(todo).pairing->status, ToolPairing::Status::Unpaired);
  EXPECT_FALSE(classify("tool_use", {{"tool_name", "mcp__srv__TodoWrite"}}, {{"adapter_family", "acp"}}));
  EXPECT_EQ(as<TaskClass>(classify("tool_use", {{"tool_name", "TaskUpdate"}})).task_source,
            TaskSource::TaskUpdate);
  EXPECT_FALSE(classify("tool_use", {{"tool_name", "Bash"}}));
  EXPECT_FALSE(classify("tool_use", {{"tool_name", "TodoWrite"}}, nullptr, std::nullopt));

  EXPECT_EQ(as<ModelClass>(classify("usage", {{"model", "opus"}})).model, "opus");
  EXPECT_EQ(as<LifecycleClass>(classify("turn_complete", {{"text", "Turn completed"}})).lifecycle_kind,
            "turn_complete");
  EXPECT_FALSE(classify("assistant", {{"text", "hi"}}));
  EXPECT_FALSE(classify("Turn_complete", json::object()));
}

TEST(RowClassification, SmallHelpers) {
  const json codex_caps = {{"adapter_family", "Codex"}};
  EXPECT_EQ(adapter_family_of(&codex_caps, AdapterFamily::Claude), std::nullopt);
  const json empty_array = json::array();
  EXPECT_EQ(adapter_family_of(&empty_array, AdapterFamily::Claude), std::nullopt);
  EXPECT_EQ(adapter_family_of(nullptr, AdapterFamily::Acp), AdapterFamily::Acp);
  const json no_family = json::object();
  EXPECT_EQ(adapter_family_of(&no_family, AdapterFamily::Codex), AdapterFamily::Codex);

  EXPECT_EQ(strip_mcp_prefix("mcp__"), "");
  EXPECT_EQ(strip_mcp_prefix("mcp__srv__Read"), "Read");
  EXPECT_EQ(strip_mcp_prefix("mcp_srv__Read"), "mcp_srv__Read");
  EXPECT_EQ(strip_mcp_prefix("srv__Read"), "srv__Read");
  EXPECT_EQ(resolution_status_from_text(std::nullopt, core::PromptKind::Plan),
            PromptResolutionStatus::Denied);
}

}  // namespace
}  // namespace tavrin::engine::presentation
