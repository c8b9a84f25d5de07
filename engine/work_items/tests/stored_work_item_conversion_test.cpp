#include <gtest/gtest.h>

#include "engine/work_items/work_item_file.hpp"

namespace tavrin::engine::work_items {
namespace {

constexpr std::string_view kId = "6f1c2b9e-3a4d-4e5f-8a7b-1c2d3e4f5a6b";
constexpr std::string_view kProject = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

WorkItemYaml stored() {
  WorkItemYaml y;
  y.id = std::string(kId);
  y.project_id = std::string(kProject);
  y.name = "w";
  return y;
}

TEST(StoredWorkItemConversion, IdentifierFormsAndTheirErrors) {
  auto upper = stored();
  upper.id = "6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B";
  ASSERT_TRUE(upper.into_record());
  EXPECT_EQ(upper.into_record()->id.to_string(), kId);
  auto plain = stored();
  plain.id = "6f1c2b9e3a4d4e5f8a7b1c2d3e4f5a6b";
  EXPECT_TRUE(plain.into_record());

  auto short_id = stored();
  short_id.id = std::string(kId).substr(0, 35);
  auto failed = short_id.into_record();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("Configuration error: Invalid UUID: "))
      << failed.error().display();

  auto both = stored();
  both.id = "x";
  both.project_id = "y";
  EXPECT_TRUE(both.into_record().error().payload().starts_with("Invalid UUID: "));
}

TEST(StoredWorkItemConversion, TheWorkflowIdIsCheckedBeforeTheClientOperation) {
  auto y = stored();
  y.kind = AutomatedKindYaml{"nope", "wf", 1, 2};
  y.client_operation_id = "also-bad";
  EXPECT_TRUE(y.into_record().error().payload().starts_with("Invalid workflow UUID: "));
  y.kind = core::InteractiveKind{};
  EXPECT_TRUE(y.into_record().error().payload().starts_with("Invalid client operation UUID: "));
}

TEST(StoredWorkItemConversion, LenientParts) {
  auto y = stored();
  y.kind = ScheduledKindYaml{{}, "s1", "nightly"};
  y.forked_from = "not-a-uuid";
  y.subagent_of = "42";
  auto item = y.into_record();
  ASSERT_TRUE(item);
  EXPECT_TRUE(std::holds_alternative<core::InteractiveKind>(item->kind));
  EXPECT_FALSE(item->forked_from);
  EXPECT_FALSE(item->subagent_of);
  EXPECT_EQ(item->working_directory, "");
}

}  // namespace
}  // namespace tavrin::engine::work_items
