#include "engine/work_items/work_item_cache.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::work_items {
namespace {

using nlohmann::json;

core::WorkItemFull session(std::map<std::string, json> metadata = {}) {
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.name = "s";
  core::AgentBinding agent{"codex", std::nullopt, {}};
  for (auto& [key, value] : metadata) agent.harness_state.metadata[key] = core::JsonValue(std::move(value));
  item.kind = core::InteractiveKind{std::move(agent)};
  return item;
}

core::WorkItemFull child_of(const core::Uuid& parent, std::map<std::string, json> more = {}) {
  more["parent_work_item_id"] = parent.to_string();
  return session(std::move(more));
}

// Every write keeps the parent index in step with the items, whatever road
// changed the parent.
TEST(WorkItemCacheTest, TheDelegationIndexFollowsEveryWrite) {
  WorkItemCache cache;
  const core::WorkItemFull root = session();
  const core::WorkItemFull other = session();
  cache.put(root);
  cache.put(other);
  core::WorkItemFull child = child_of(root.id);
  cache.put(child);
  EXPECT_EQ(cache.delegated_children(root.id), std::vector<core::Uuid>{child.id});

  // Replaced with another parent: moves, never listed twice.
  cache.put(child_of(other.id));  // a new item of its own
  core::WorkItemFull moved = child;
  std::get<core::InteractiveKind>(moved.kind).agent.harness_state.metadata["parent_work_item_id"] =
      core::JsonValue(json(other.id.to_string()));
  cache.put(moved);
  EXPECT_TRUE(cache.delegated_children(root.id).empty());
  EXPECT_EQ(cache.delegated_children(other.id).size(), 2u);

  // Changed in place back to the root.
  ASSERT_TRUE(cache.update(child.id, [&](core::WorkItemFull& w) {
    std::get<core::InteractiveKind>(w.kind).agent.harness_state.metadata["parent_work_item_id"] =
        core::JsonValue(json(root.id.to_string()));
  }));
  EXPECT_EQ(cache.delegated_children(root.id), std::vector<core::Uuid>{child.id});
  EXPECT_EQ(cache.delegated_children(other.id).size(), 1u);
  EXPECT_FALSE(cache.update(core::Uuid::new_v4(), [](core::WorkItemFull&) { FAIL(); }));

  // Taken out and erased: gone from the index too.
  auto taken = cache.take(child.id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, child.id);
  EXPECT_TRUE(cache.delegated_children(root.id).empty());
  EXPECT_FALSE(cache.take(child.id));
  const core::Uuid last = cache.delegated_children(other.id).front();
  cache.erase(last);
  EXPECT_TRUE(cache.delegated_children(other.id).empty());
  cache.clear();
  EXPECT_TRUE(cache.items().empty());
}

TEST(WorkItemCacheTest, OnlySessionsStoppedWithTheirParentAreIndexed) {
  const core::Uuid parent = core::Uuid::new_v4();
  struct Case {
    const char* name;
    core::WorkItemFull item;
    bool indexed;
  };
  core::WorkItemFull automated;
  automated.id = core::Uuid::new_v4();
  const Case cases[] = {
      {"delegated", child_of(parent), true},
      {"user facing", child_of(parent, {{"delegation_user_facing", true}}), false},
      {"user facing as text", child_of(parent, {{"delegation_user_facing", "true"}}), true},
      {"parent not a uuid", session({{"parent_work_item_id", "nope"}}), false},
      {"parent not a text", session({{"parent_work_item_id", 7}}), false},
      {"no agent", automated, false},
  };
  for (const auto& c : cases) {
    WorkItemCache cache;
    cache.put(c.item);
    EXPECT_EQ(cache.delegated_children(parent).size(), c.indexed ? 1u : 0u) << c.name;
    EXPECT_EQ(delegation_parent(c.item).has_value(), c.indexed) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::engine::work_items
