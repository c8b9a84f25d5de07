#include <gtest/gtest.h>

#include "core/record.hpp"
#include "engine/work_items/work_item_status_text.hpp"
#include "engine/workflows/tavrin_validation.hpp"
#include "engine/workflows/workflow_records.hpp"
#include "engine/workflows/workflow_run.hpp"

namespace tavrin::engine::workflows {
namespace {

TEST(WorkflowRecords, RunInputGathersStringVariables) {
  auto plain = core::read_yaml<WorkflowRunInput>("prompt: do it\n");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->variables.empty());
  auto with_variable = core::read_yaml<WorkflowRunInput>("prompt: do it\ntarget: \"42\"\n");
  ASSERT_TRUE(with_variable);
  EXPECT_EQ(with_variable->variables.at("target"), "42");
  EXPECT_FALSE(core::read_yaml<WorkflowRunInput>("prompt: do it\ntarget: 42\n"));
  auto empty = core::read_yaml<WorkflowRunInput>("");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message.find("missing field `prompt`"), std::string::npos);
}

TEST(WorkflowRecords, InputVariableDefaults) {
  auto variable = core::read_yaml<InputVariable>("name: n\nlabel: L\ntype: select\ndefault: null\n");
  ASSERT_TRUE(variable);
  EXPECT_TRUE(variable->required);
  EXPECT_TRUE(variable->options.empty());
  EXPECT_FALSE(variable->default_value);
  EXPECT_FALSE(core::read_yaml<InputVariable>("name: n\nlabel: L\ntype: number\n"));
  auto no_label = core::read_yaml<InputVariable>("name: n\ntype: text\n");
  ASSERT_FALSE(no_label);
  EXPECT_NE(no_label.error().message.find("missing field `label`"), std::string::npos);
}

TEST(WorkflowRecords, ReviewActionDefaults) {
  auto action = core::read_yaml<ReviewAction>("id: ok\nlabel: Approve\n");
  ASSERT_TRUE(action);
  EXPECT_FALSE(action->requires_comment);
  auto no_id = core::read_yaml<ReviewAction>("label: Approve\n");
  ASSERT_FALSE(no_id);
  EXPECT_NE(no_id.error().message.find("missing field `id`"), std::string::npos);
}

TEST(WorkItemStatusText, EveryStatusHasItsTag) {
  const std::pair<core::WorkItemStatus, std::string> cases[] = {
      {core::WorkItemStatus::Stopped, "stopped"},     {core::WorkItemStatus::Ready, "ready"},
      {core::WorkItemStatus::Running, "running"},     {core::WorkItemStatus::Waiting, "waiting"},
      {core::WorkItemStatus::Completed, "completed"}, {core::WorkItemStatus::Failed, "failed"},
      {core::WorkItemStatus::Paused, "paused"},       {core::WorkItemStatus::Interrupted, "interrupted"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(engine::work_items::work_item_status_text(status), text);
}

}  // namespace
}  // namespace tavrin::engine::workflows
