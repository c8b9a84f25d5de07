#include <gtest/gtest.h>

#include "engine/agents/mode_taxonomy_cache.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::agents {
namespace {

using tavrin::testing::read_file;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::write_file;

class AgentCacheTest : public ::testing::Test {
 protected:
  TempDir root_{"tavrin-cache"};
  ScopedEnv env_{"TAVRIN_ROOT", root_.path().string()};
  std::filesystem::path models_file_ = root_ / "cache" / "codex-models.json";
  std::filesystem::path modes_file_ = root_ / "cache" / "gemini-modes.json";
};

TEST_F(AgentCacheTest, ModelListIsWrittenPrettyAndNeverReplacedByAnEmptyList) {
  write_models_cache("codex", {{"gpt-5", "GPT-5", "fast"}, {"o3", "o3", std::nullopt}});
  EXPECT_EQ(read_file(models_file_),
            "[\n  {\n    \"value\": \"gpt-5\",\n    \"display_name\": \"GPT-5\",\n    \"description\": "
            "\"fast\"\n  },\n"
            "  {\n    \"value\": \"o3\",\n    \"display_name\": \"o3\",\n    \"description\": null\n  }\n]");
  write_models_cache("codex", {});
  EXPECT_EQ(read_models_cache("codex").size(), 2u);
  write_models_cache("codex", {{"one", "One", std::nullopt}});
  EXPECT_EQ(read_models_cache("codex"), (std::vector<ModelOption>{{"one", "One", std::nullopt}}));
  EXPECT_TRUE(read_models_cache("claude-code").empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "cache" / "codex-models.json.tmp"));
}

TEST_F(AgentCacheTest, ModelListReadingIsAllOrNothing) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {R"([{"value":"a","display_name":"A","extra":1}])", 1},
      {R"([["a","A",null]])", 1},
      {R"([])", 0},
      {R"([{"value":"a","display_name":"A"},{"value":"b"}])", 0},
      {R"([{"value":"a","value":"b","display_name":"A"}])", 0},
      {R"([{"value":"a","display_name":"A"}] x)", 0},
      {R"([["a","A"]])", 0},
  };
  for (const Case& c : cases) {
    write_file(models_file_, c.text);
    EXPECT_EQ(read_models_cache("codex").size(), c.count) << c.text;
  }
}

TEST_F(AgentCacheTest, ModeTaxonomyNeedsBothKeys) {
  write_mode_taxonomy_cache("gemini", {"default", {}});
  EXPECT_FALSE(std::filesystem::exists(modes_file_));
  write_mode_taxonomy_cache("gemini",
                            {"plan", {{"default", "Default", std::nullopt}, {"plan", "Plan", "think"}}});
  auto read = read_mode_taxonomy_cache("gemini");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->current_id, "plan");
  EXPECT_EQ(read->available.size(), 2u);
  EXPECT_NE(read_file(modes_file_).find("\"description\": null"), std::string::npos);
  write_file(modes_file_, R"({"available":[{"id":"a","name":"A"}]})");
  EXPECT_FALSE(read_mode_taxonomy_cache("gemini"));
  write_file(modes_file_, R"({"current_id":"","available":[],"other":true})");
  ASSERT_TRUE(read_mode_taxonomy_cache("gemini"));
  EXPECT_TRUE(read_mode_taxonomy_cache("gemini")->available.empty());
}

TEST_F(AgentCacheTest, CooldownRegistersAreSeparate) {
  note_model_discovery("agent-x", true);
  EXPECT_TRUE(model_discovery_cooling_down("agent-x"));
  EXPECT_FALSE(mode_discovery_cooling_down("agent-x"));
  note_model_discovery("agent-x", false);
  EXPECT_FALSE(model_discovery_cooling_down("agent-x"));
  note_mode_discovery("agent-x", false);
  EXPECT_TRUE(mode_discovery_cooling_down("agent-x"));
  note_mode_discovery("agent-x", true);
  EXPECT_FALSE(mode_discovery_cooling_down("agent-x"));
}

}  // namespace
}  // namespace tavrin::engine::agents
