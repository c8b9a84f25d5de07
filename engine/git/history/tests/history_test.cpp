#include "engine/git/history/history.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "engine/git/hub_records.hpp"
#include "engine/git/runners.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;

// A plugin store whose repository lives in ".plugins-git", with commits in two owners' folders.
struct PluginStore {
  TempDir root{"tavrin-store"};
  PluginStore() {
    tavrin::testing::isolate_git_environment();
    run({"init", "-q"});
  }
  void run(const Args& args) const {
    auto output = run_git_separate_dir(root.path(), kPluginsGitDir, args);
    ASSERT_TRUE(output.has_value());
    ASSERT_TRUE(output->success()) << output->stderr_text();
  }
  void commit(const std::string& file, const std::string& message) const {
    tavrin::testing::write_file(root / file, message);
    run({"add", "--", file});
    run({"commit", "-q", "-m", message});
  }
};

TEST(GitHistoryTest, WholeStoreAndOneOwner) {
  PluginStore store;
  EXPECT_TRUE(plugin_history(store.root.path(), std::nullopt, 0, 10).value().empty());  // no commits yet
  for (int i = 0; i < 3; ++i)
    store.commit("packages/alpha/f" + std::to_string(i), "alpha " + std::to_string(i));
  store.commit("packages/beta/f", "beta");

  auto all = plugin_history(store.root.path(), std::nullopt, 0, 10).value();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].subject, "beta");
  EXPECT_EQ(plugin_history(store.root.path(), std::nullopt, 0, 0).value().size(), 1u);
  EXPECT_EQ(plugin_history(store.root.path(), std::nullopt, 1, 2).value()[0].subject, "alpha 2");

  auto alpha = plugin_history(store.root.path(), store.root / "packages/alpha", 0, 1000).value();
  ASSERT_EQ(alpha.size(), 3u);
  EXPECT_EQ(alpha[0].subject, "alpha 2");

  auto outside = plugin_history(store.root.path(), fs::path("/elsewhere/owner"), 0, 10);
  EXPECT_EQ(outside.error().message,
            "resolve history owner under " + store.root.path().string() + ": prefix not found");
}

TEST(GitHistoryTest, RepositoryWithoutHead) {
  TempDir dir;
  EXPECT_TRUE(repository_history(dir.path(), kPluginsGitDir, std::nullopt, 0, 5).value().empty());
}

TEST(GitHistoryTest, HubRecords) {
  nlohmann::ordered_json user = core::to_ordered_json(HubUser{"octo", std::nullopt});
  EXPECT_EQ(user.dump(), R"({"login":"octo","avatar_url":null})");
  nlohmann::ordered_json label = core::to_ordered_json(HubLabel{"bug", std::nullopt});
  EXPECT_EQ(label.dump(), R"({"name":"bug","color":null})");
  nlohmann::ordered_json repo = core::to_ordered_json(HubRepoRef{"github", "org/repo"});
  EXPECT_EQ(repo.dump(), R"({"instance_id":"github","slug":"org/repo"})");
  nlohmann::ordered_json project = core::to_ordered_json(HubLocalProject{"p1", "/src/repo"});
  EXPECT_EQ(project.dump(), R"({"project_id":"p1","root_dir":"/src/repo"})");
}

}  // namespace
}  // namespace tavrin::engine::git::history
