#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A list as an earlier release stored it: it must keep reading, and writing
// the same list back must give the same bytes.
constexpr std::string_view kStoredModels = R"([
  {
    "value": "gpt-5-codex",
    "display_name": "GPT-5 Codex",
    "description": "Tuned for coding"
  },
  {
    "value": "o3",
    "display_name": "o3",
    "description": null
  }
])";

TEST_F(AgentCacheTest, AStoredModelListReadsBackAndIsRewrittenByteForByte) {
  write_file(models_file_, std::string(kStoredModels));
  const std::vector<ModelOption> stored = {{"gpt-5-codex", "GPT-5 Codex", "Tuned for coding"},
                                           {"o3", "o3", std::nullopt}};
  ASSERT_EQ(read_models_cache("codex"), stored);
  write_models_cache("codex", {{"other", "Other", std::nullopt}});
  write_models_cache("codex", stored);
  EXPECT_EQ(read_file(models_file_), kStoredModels);
}

// The list each writer process stores: `size` models named after the writer.
std::vector<ModelOption> writer_list(int writer, int size) {
  std::vector<ModelOption> models;
  for (int i = 0; i < size; ++i) {
    const std::string name = "w" + std::to_string(writer) + "-m" + std::to_string(i);
    models.push_back({name, name + " model with a longer display name", std::nullopt});
  }
  return models;
}

TEST_F(AgentCacheTest, ConcurrentWriterProcessesNeverPublishABrokenFile) {
  // Lists of very different lengths, so an interleaved write could not
  // pass for a whole one.
  constexpr int kWriters = 4;
  constexpr int kWrites = 150;
  std::vector<std::vector<ModelOption>> lists;
  for (int w = 0; w < kWriters; ++w) lists.push_back(writer_list(w, 1 + w * 20));
  write_models_cache("codex", lists[0]);

  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kWrites; ++i) write_models_cache("codex", lists[w]);
      _exit(0);
    }
    children.push_back(pid);
  }
  // Read while they write: every read is one writer's whole list.
  std::size_t broken = 0;
  std::size_t exited_cleanly = 0;
  while (!children.empty()) {
    const auto read = read_models_cache("codex");
    if (std::find(lists.begin(), lists.end(), read) == lists.end()) ++broken;
    int status = 0;
    if (::waitpid(children.back(), &status, WNOHANG) == children.back()) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++exited_cleanly;
      children.pop_back();
    }
  }
  EXPECT_EQ(exited_cleanly, static_cast<std::size_t>(kWriters));
  EXPECT_EQ(broken, 0u);
  EXPECT_NE(std::find(lists.begin(), lists.end(), read_models_cache("codex")), lists.end());
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "cache"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"codex-models.json"});
}

TEST_F(AgentCacheTest, AnIdThatIsNotOneFileNameReadsNothingAndWritesNothing) {
  // A stored list one folder up, where "../codex" would lead.
  write_file(root_ / "codex-models.json", std::string(kStoredModels));
  for (const std::string& id : std::vector<std::string>{"", "../codex", "a/b", std::string("co\0dex", 6)}) {
    write_models_cache(id, {{"x", "X", std::nullopt}});
    EXPECT_TRUE(read_models_cache(id).empty()) << id;
    write_mode_taxonomy_cache(id, {"x", {{"x", "X", std::nullopt}}});
    EXPECT_FALSE(read_mode_taxonomy_cache(id)) << id;
  }
  EXPECT_EQ(read_file(root_ / "codex-models.json"), kStoredModels);
  EXPECT_FALSE(std::filesystem::exists(root_ / "cache"));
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

TEST_F(AgentCacheTest, CooldownLastsSixtyWholeSecondsFromTheLastEmptyDiscovery) {
  using namespace std::chrono_literals;
  const DiscoveryClock::time_point t{10h};
  struct Case {
    DiscoveryClock::duration after;
    bool cooling;
  };
  const std::vector<Case> cases = {
      {0s, true}, {59s, true}, {59900ms, true}, {60s, false}, {10min, false}, {-1s, true},
  };
  for (const Case& c : cases) {
    note_model_discovery("agent-t", true, t);
    EXPECT_EQ(model_discovery_cooling_down("agent-t", t + c.after), c.cooling) << c.after.count();
    note_mode_discovery("agent-t", false, t);
    EXPECT_EQ(mode_discovery_cooling_down("agent-t", t + c.after), c.cooling) << c.after.count();
  }
  // A later empty discovery starts the wait again; one with a result ends it.
  note_model_discovery("agent-t", true, t + 50s);
  EXPECT_TRUE(model_discovery_cooling_down("agent-t", t + 100s));
  note_model_discovery("agent-t", false, t + 100s);
  EXPECT_FALSE(model_discovery_cooling_down("agent-t", t + 100s));
}

}  // namespace
}  // namespace tavrin::engine::agents
