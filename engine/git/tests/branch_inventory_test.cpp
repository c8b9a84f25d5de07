#include "engine/git/branch_inventory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/process_run.hpp"
#include "core/record.hpp"
#include "engine/git/worktrees/worktree_list.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

const LocalBranchInfo* local(const BranchInventory& inventory, std::string_view name) {
  for (const auto& b : inventory.locals) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// Creates `count` branches "b000".. each with one commit of its own on top of
// main, committed one second apart (newest last), in one fast-import run.
void add_unmerged_branches(const TestRepo& repo, int count) {
  std::string main = repo.head();
  std::string stream;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%03d", i);
    std::string message = std::string("work on ") + name;
    stream += "commit refs/heads/" + std::string(name) + "\n";
    stream += "committer T <t@example.com> " + std::to_string(1'700'000'000 + i) + " +0000\n";
    stream += "data " + std::to_string(message.size()) + "\n" + message + "\n";
    stream += "from " + main + "\n";
    stream += "M 644 inline " + std::string(name) + ".txt\ndata 2\nx\n\n";
  }
  core::SpawnOptions options("git", {"fast-import", "--quiet"});
  options.working_directory = repo.work().string();
  auto result = core::run_with_limit(
      options, core::RunLimits{std::chrono::seconds(60), std::chrono::seconds(5)}, stream);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->status.code, 0) << result->err;
}

TEST(GitWorktreeListTest, ParsesThePorcelainListing) {
  std::string text =
      "worktree /repo\r\nHEAD aaa\r\nbranch refs/heads/main\r\n\r\n"
      "worktree /wt\nHEAD bbb\ndetached\nlocked\nprunable gitdir file points to non-existent location\n\n"
      "worktree /wt2\nbranch refs/remotes/origin/x\nlocked \n"
      "worktree \nHEAD ccc\n"
      "worktree /wt3\nbranch refs/heads/\nbare";
  auto worktrees = git::worktrees::parse_worktree_list_porcelain(text);
  ASSERT_EQ(worktrees.size(), 4u);
  EXPECT_EQ(worktrees[0].path, "/repo");
  EXPECT_EQ(worktrees[0].head, "aaa");
  EXPECT_EQ(worktrees[0].branch, "main");
  EXPECT_TRUE(worktrees[0].is_main);
  EXPECT_TRUE(worktrees[1].is_detached);
  EXPECT_EQ(worktrees[1].branch, std::nullopt);
  EXPECT_TRUE(worktrees[1].locked);
  EXPECT_EQ(worktrees[1].locked_reason, std::nullopt);
  EXPECT_EQ(worktrees[1].prunable_reason, "gitdir file points to non-existent location");
  EXPECT_FALSE(worktrees[1].is_main);
  EXPECT_EQ(worktrees[2].branch, "refs/remotes/origin/x");
  EXPECT_EQ(worktrees[2].locked_reason, "");
  EXPECT_EQ(worktrees[3].path, "/wt3");
  EXPECT_EQ(worktrees[3].branch, "");
  EXPECT_TRUE(worktrees[3].is_bare);

  std::string nul_form = text;
  std::replace(nul_form.begin(), nul_form.end(), '\n', '\0');
  std::erase(nul_form, '\r');
  std::string lf_form = text;
  std::erase(lf_form, '\r');
  EXPECT_EQ(git::worktrees::parse_worktree_list_porcelain(nul_form),
            git::worktrees::parse_worktree_list_porcelain(lf_form));

  // The first record with a path is the main one.
  auto later = git::worktrees::parse_worktree_list_porcelain("worktree \n\nworktree /b\n");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_TRUE(later[0].is_main);
}

TEST(GitWorktreeListTest, ListsARealRepository) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"worktree", "add", "-q", "-b", "side", (repo.root() / "linked").string()});
  auto listed = git::worktrees::list_worktrees_plain_blocking(repo.work()).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].path, repo.work().string());
  EXPECT_EQ(listed[1].branch, "side");
  TempDir outside;
  EXPECT_TRUE(git::worktrees::list_worktrees_plain_blocking(outside.path()).value().empty());
}

TEST(GitBranchInventoryTest, DefaultBranchSources) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"branch", "develop"});
  repo.git({"push", "-q", "origin", "develop"});
  repo.git({"remote", "set-head", "origin", "develop"});
  auto inventory = branch_inventory(repo.work().string()).value();
  EXPECT_EQ(inventory.default_branch, "develop");
  EXPECT_EQ(inventory.default_source, DefaultBranchSource::OriginHead);
  for (const auto& remote : inventory.remotes) EXPECT_NE(remote.name, "HEAD");
  EXPECT_EQ(inventory.remotes.size(), 2u);

  repo.git({"branch", "-D", "develop"});
  inventory = branch_inventory(repo.work().string()).value();
  EXPECT_EQ(inventory.default_branch, "main");
  EXPECT_EQ(inventory.default_source, DefaultBranchSource::LocalMain);

  repo.git({"branch", "-m", "main", "master"});
  inventory = branch_inventory(repo.work().string()).value();
  EXPECT_EQ(inventory.default_branch, "master");
  EXPECT_EQ(inventory.default_source, DefaultBranchSource::LocalMaster);

  repo.git({"branch", "-m", "master", "trunk"});
  inventory = branch_inventory(repo.work().string()).value();
  EXPECT_EQ(inventory.default_branch, std::nullopt);
  EXPECT_EQ(inventory.default_source, DefaultBranchSource::None);

  TestRepo fresh = TestRepo::empty();
  inventory = branch_inventory(fresh.work().string()).value();
  EXPECT_TRUE(inventory.locals.empty());
  EXPECT_EQ(inventory.default_source, DefaultBranchSource::None);
  EXPECT_EQ(inventory.current_branch, "main");
}

TEST(GitBranchInventoryTest, RemoteNamesWithSlashes) {
  TestRepo repo = TestRepo::with_commit();
  std::string head = repo.head();
  repo.git({"update-ref", "refs/remotes/origin/mirror/x", head});
  repo.git({"update-ref", "refs/remotes/origin/mirror/HEAD", head});
  auto plain = branch_inventory(repo.work().string()).value();
  ASSERT_EQ(plain.remotes.size(), 1u);
  EXPECT_EQ(plain.remotes[0], (RemoteBranchInfo{"origin", "mirror/x", "origin/mirror/x", head,
                                                plain.remotes[0].committer_unix}));

  repo.git({"remote", "add", "origin", "/nowhere"});
  repo.git({"remote", "add", "origin/mirror", "/nowhere"});
  auto configured = branch_inventory(repo.work().string()).value();
  ASSERT_EQ(configured.remotes.size(), 1u);
  EXPECT_EQ(configured.remotes[0].remote, "origin/mirror");
  EXPECT_EQ(configured.remotes[0].name, "x");
  EXPECT_EQ(configured.remotes[0].ref, "origin/mirror/x");
  EXPECT_EQ(configured.remotes_configured, (std::vector<std::string>{"origin", "origin/mirror"}));
}

TEST(GitBranchInventoryTest, MergedCurrentWorktreeAndUpstreamMarks) {
  TestRepo repo = TestRepo::with_origin();
  // "done": pushed, then one more commit that main also got, so it is merged
  // and one ahead of its upstream.
  repo.git({"checkout", "-q", "-b", "done"});
  repo.git({"push", "-q", "-u", "origin", "done"});
  repo.commit_file("done.txt", "d\n", "done work");
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--ff-only", "done"});
  // "open": a commit main lacks, checked out in a linked worktree.
  repo.git({"branch", "open"});
  fs::path linked = repo.root() / "linked";
  repo.git({"worktree", "add", "-q", linked.string(), "open"});
  tavrin::testing::write_file(linked / "open.txt", "o\n");
  tavrin::testing::git(linked, {"add", "open.txt"});
  tavrin::testing::git(linked, {"commit", "-q", "-m", "open work"});

  auto inventory = branch_inventory(repo.work().string()).value();
  EXPECT_EQ(inventory.current_branch, "main");
  const auto* main = local(inventory, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->is_default && main->is_current && main->merged_into_default);
  EXPECT_EQ(main->ahead_of_default, std::nullopt);
  EXPECT_EQ(main->ahead_of_upstream, std::nullopt);
  EXPECT_EQ(main->worktree_path, repo.work().string());

  const auto* done = local(inventory, "done");
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->merged_into_default);
  EXPECT_EQ(done->upstream, "origin/done");
  EXPECT_EQ(done->ahead_of_upstream, 1u);
  EXPECT_EQ(done->ahead_of_default, std::nullopt);

  const auto* open = local(inventory, "open");
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->merged_into_default);
  EXPECT_EQ(open->ahead_of_default, 1u);
  EXPECT_FALSE(open->ahead_truncated);
  EXPECT_EQ(open->worktree_path, linked.string());
  EXPECT_EQ(open->ahead_of_upstream, std::nullopt);

  repo.git({"checkout", "-q", "--detach"});
  inventory = branch_inventory(repo.work().string()).value();
  EXPECT_EQ(inventory.current_branch, std::nullopt);
  for (const auto& b : inventory.locals) EXPECT_FALSE(b.is_current) << b.name;
}

TEST(GitBranchInventoryTest, CountingFallbackIsBounded) {
  TestRepo repo = TestRepo::with_commit();
  add_unmerged_branches(repo, 250);
  auto inventory = branch_inventory(repo.work().string()).value();
  ASSERT_EQ(inventory.locals.size(), 251u);
  int counted = 0, truncated = 0;
  for (const auto& b : inventory.locals) {
    if (b.name == "main") continue;
    int index = std::stoi(b.name.substr(1));
    if (index >= 50) {
      EXPECT_EQ(b.ahead_of_default, 1u) << b.name;
      EXPECT_FALSE(b.ahead_truncated);
      ++counted;
    } else {
      EXPECT_EQ(b.ahead_of_default, std::nullopt) << b.name;
      EXPECT_TRUE(b.ahead_truncated);
      ++truncated;
    }
  }
  EXPECT_EQ(counted, 200);
  EXPECT_EQ(truncated, 50);
}

TEST(GitBranchInventoryTest, JsonAndErrors) {
  TestRepo repo = TestRepo::with_commit();
  auto inventory = branch_inventory(repo.work().string()).value();
  nlohmann::ordered_json json = core::to_ordered_json(inventory);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"working_dir", "current_branch", "default_branch",
                                            "default_source", "remotes_configured", "locals", "remotes"}));
  EXPECT_EQ(json["default_source"], "local_main");
  std::vector<std::string> local_keys;
  for (auto it = json["locals"][0].begin(); it != json["locals"][0].end(); ++it)
    local_keys.push_back(it.key());
  EXPECT_EQ(local_keys,
            (std::vector<std::string>{"name", "head", "committer_unix", "upstream", "worktree_path",
                                      "is_current", "is_default", "merged_into_default", "ahead_of_default",
                                      "ahead_truncated", "ahead_of_upstream"}));
  EXPECT_TRUE(json["locals"][0]["upstream"].is_null());

  TempDir outside;
  auto failed = branch_inventory(outside.path().string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("git for-each-ref failed: fatal: not a git repository"))
      << failed.error().message;
}

}  // namespace
}  // namespace tavrin::engine::git
