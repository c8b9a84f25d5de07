#include "core/work_item.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::core {
namespace {

WorkItemFull sample() {
  WorkItemFull item;
  item.id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  item.project_id = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  item.name = "Fix the build";
  item.status = WorkItemStatus::Ready;
  item.created_at = *core::parse_rfc3339("2024-05-06T07:08:09Z");
  item.kind = InteractiveKind{AgentBinding{"claude-code", std::nullopt, {}}};
  return item;
}

TEST(WorkItemFull, AbsentMembersAreNullOrLeftOutAsTheFormSays) {
  EXPECT_EQ(sample().write_json(),
            R"({"id":"11111111-2222-4333-8444-555555555555","name":"Fix the build","status":"ready",)"
            R"("branch":null,"base_commit_sha":null,"working_directory":"",)"
            R"("project_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","current_task":null,)"
            R"("created_at":"2024-05-06T07:08:09Z","started_at":null,"completed_at":null,)"
            R"("last_active_at":null,"archived":false,"archived_at":null,"error":null,)"
            R"("file_changes":{"files_changed":0,"additions":0,"deletions":0},)"
            R"("kind":{"type":"interactive","agent_id":"claude-code","harness_state":{}}})");
}

TEST(WorkItemFull, ReadsBackWhatItWritesAndAcceptsOldStatusNames) {
  WorkItemFull item = sample();
  item.kind = AutomatedKind{*Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"), "nightly", 1, 3};
  item.name_source = NameSource::User;
  auto back = WorkItemFull::from_json(item.write_json());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, item);
  EXPECT_EQ(back->agent(), nullptr);

  auto json = item.serialize();
  json["status"] = "idle";
  json.erase("file_changes");
  auto old = WorkItemFull::from_json_value(json);
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_EQ(old->status, WorkItemStatus::Stopped);
  EXPECT_EQ(old->file_changes, FileChangeStats{});

  json["status"] = "sleeping";
  auto bad = WorkItemFull::from_json_value(json);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "unknown variant `sleeping`, expected one of `idle`, `stopped`, `ready`, `running`, `waiting`, "
            "`completed`, `failed`, `paused`, `interrupted`");
  json["status"] = "ready";
  json.erase("archived");
  EXPECT_EQ(WorkItemFull::from_json_value(json).error().message, "missing field `archived`");
}

TEST(WorkItemFull, DelegationAttemptMetadataDropsStaleRetryKeys) {
  std::map<std::string, core::JsonValue> metadata;
  metadata["other"] = nlohmann::json(1);
  DelegationAttemptInfo retry{"a2", 2, DelegationAttemptInfo::RetryOf{sample().id, std::nullopt}};
  metadata["delegation_retry_of_attempt_id"] = nlohmann::json("a1");
  write_delegation_attempt_metadata(retry, metadata);
  EXPECT_EQ(metadata.count("delegation_retry_of_attempt_id"), 0u);
  EXPECT_EQ(*metadata["delegation_retry_of_work_item_id"], "11111111-2222-4333-8444-555555555555");
  write_delegation_attempt_metadata(DelegationAttemptInfo{"a3", 3, std::nullopt}, metadata);
  EXPECT_EQ(metadata.count("delegation_retry_of_work_item_id"), 0u);
  EXPECT_EQ(*metadata["delegation_attempt_no"], 3);
  EXPECT_EQ(*metadata["other"], 1);
}

}  // namespace
}  // namespace tavrin::core
