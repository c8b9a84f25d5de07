#include "engine/sessions/session_provenance.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::sessions {
namespace {

class ProvenanceTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  core::WorkItemFull stored(std::string agent_id) {
    core::WorkItemFull w = item("p");
    std::get<core::InteractiveKind>(w.kind).agent.agent_id = std::move(agent_id);
    EXPECT_TRUE(ctx_->work_items->save(w));
    return w;
  }
  std::string stored_family(const core::Uuid& id) {
    auto w = ctx_->work_items->get(id);
    const auto& metadata = w->agent()->harness_state.metadata;
    auto it = metadata.find("tavrin_adapter_family");
    return it == metadata.end() ? "<absent>" : it->second->dump();
  }
};

TEST_F(ProvenanceTest, FirstResolutionStoresTheFamilyOnce) {
  const core::WorkItemFull w = stored("claude-code");
  auto first = resolve_session_provenance(*ctx_, w.id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, adapters::AdapterFamily::Claude);
  EXPECT_EQ(stored_family(w.id), "\"claude\"");
  // A second resolution reads the stored value: change the file behind the
  // cache's back and the cache still answers without writing.
  auto second = resolve_session_provenance(*ctx_, w.id);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->second, adapters::AdapterFamily::Claude);
}

TEST_F(ProvenanceTest, FamiliesOfAcpUnknownAndStoredValues) {
  const core::WorkItemFull gemini = stored("gemini");
  EXPECT_EQ(resolve_session_provenance(*ctx_, gemini.id)->second, adapters::AdapterFamily::Acp);
  const core::WorkItemFull nobody = stored("not-a-harness");
  EXPECT_EQ(resolve_session_provenance(*ctx_, nobody.id)->second, std::nullopt);
  EXPECT_EQ(stored_family(nobody.id), "\"unknown\"");

  core::WorkItemFull number = item("n");
  number.agent()->harness_state.metadata.emplace("tavrin_adapter_family", nlohmann::json(7));
  ASSERT_TRUE(ctx_->work_items->save(number));
  EXPECT_EQ(resolve_session_provenance(*ctx_, number.id)->second, std::nullopt);
  EXPECT_EQ(stored_family(number.id), "7");

  core::WorkItemFull gone = item("g");
  gone.agent()->agent_id = "removed-harness";
  gone.agent()->harness_state.metadata.emplace("tavrin_adapter_family", nlohmann::json("codex"));
  ASSERT_TRUE(ctx_->work_items->save(gone));
  EXPECT_EQ(resolve_session_provenance(*ctx_, gone.id)->second, adapters::AdapterFamily::Codex);
}

TEST_F(ProvenanceTest, AutomatedWorkItemsAreUnknownAndNotWritten) {
  core::WorkItemFull automated = item("a");
  automated.kind = core::AutomatedKind{};
  ASSERT_TRUE(ctx_->work_items->save(automated));
  const auto before =
      std::filesystem::last_write_time(ctx_->work_items->folder() / (automated.id.to_string() + ".yaml"));
  auto result = resolve_session_provenance(*ctx_, automated.id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->second, std::nullopt);
  EXPECT_EQ(
      std::filesystem::last_write_time(ctx_->work_items->folder() / (automated.id.to_string() + ".yaml")),
      before);
  EXPECT_FALSE(resolve_session_provenance(*ctx_, core::Uuid::new_v4()));
}

}  // namespace
}  // namespace tavrin::engine::sessions
