#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/git/worktrees/worktree_list.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;
using tavrin::testing::write_file;

const WorktreeInfo* find_branch(const std::vector<WorktreeInfo>& worktrees, std::string_view branch) {
  for (const auto& worktree : worktrees) {
    if (worktree.branch == branch) return &worktree;
  }
  return nullptr;
}

TEST(WorktreeListingTest, MergesStoredMetadataAndStoresReflogBaseRefs) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"worktree", "add", "-b", "from-origin", (repo.root() / "a").string(), "origin/main"});
  repo.git({"worktree", "add", "-b", "stored", (repo.root() / "b").string()});
  repo.git({"worktree", "add", "-b", "stored-empty", (repo.root() / "c").string(), "origin/main"});
  repo.git({"worktree", "add", "--detach", (repo.root() / "d").string()});
  ASSERT_TRUE(
      write_worktree_sidecar(repo.work() / ".git", SidecarFile{1,
                                                               {{"stored", {"release", 7, "https://h/pr/7"}},
                                                                {"stored-empty", {{}, {}, {}}},
                                                                {"gone", {"x", {}, {}}}}}));

  auto listed = list_worktrees_blocking(repo.work());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_TRUE((*listed)[0].is_main);
  EXPECT_EQ((*listed)[0].branch, "main");
  EXPECT_EQ((*listed)[0].base_ref, std::nullopt) << "main was not created from anything";

  const WorktreeInfo* from_origin = find_branch(*listed, "from-origin");
  ASSERT_NE(from_origin, nullptr);
  EXPECT_EQ(from_origin->base_ref, "origin/main");
  const WorktreeInfo* stored = find_branch(*listed, "stored");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->base_ref, "release");
  EXPECT_EQ(stored->pr_number, 7u);
  EXPECT_EQ(stored->pr_url, "https://h/pr/7");
  const WorktreeInfo* stored_empty = find_branch(*listed, "stored-empty");
  ASSERT_NE(stored_empty, nullptr);
  EXPECT_EQ(stored_empty->base_ref, std::nullopt) << "a stored entry decides; the reflog is not read";
  EXPECT_TRUE((*listed)[4].is_detached);
  EXPECT_EQ((*listed)[4].base_ref, std::nullopt);

  const WorktreeMetaMap meta = read_worktree_sidecar(repo.work() / ".git");
  EXPECT_EQ(meta.at("from-origin").base_ref, "origin/main") << "the reflog's answer is stored";
  EXPECT_FALSE(meta.at("stored-empty").base_ref.has_value());

  auto plain = list_worktrees_plain_blocking(repo.work());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), 5u);
  for (const auto& worktree : *plain)
    EXPECT_FALSE(worktree.base_ref || worktree.pr_number || worktree.pr_url);
}

TEST(WorktreeListingTest, ReflogLookups) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"branch", "topic", "origin/main"});
  EXPECT_EQ(read_branch_created_from(repo.work(), "topic"), "origin/main");
  EXPECT_EQ(read_branch_created_from(repo.work(), "main"), std::nullopt);
  EXPECT_EQ(read_branch_created_from(repo.work(), "missing"), std::nullopt);

  // The newest creation record of a name wins; one naming nothing gives none.
  repo.git({"branch", "-D", "topic"});
  repo.git({"branch", "topic", "main"});
  EXPECT_EQ(read_branch_created_from(repo.work(), "topic"), "main");
  write_file(repo.work() / ".git" / "logs" / "refs" / "heads" / "empty",
             std::string(40, '0') + " " + repo.head() +
                 " T <t@example.com> 1700000000 +0000\tbranch: Created from \n");
  repo.git({"update-ref", "refs/heads/empty", repo.head()});
  EXPECT_EQ(read_branch_created_from(repo.work(), "empty"), std::nullopt);
}

TEST(WorktreeListingTest, OutsideARepositoryTheListIsEmpty) {
  TempDir dir;
  auto listed = list_worktrees_blocking(dir.path());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_TRUE(listed->empty());
}

TEST(WorktreeListingTest, AFailedStoreOfAReflogBaseRefIsLoggedAndKept) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"worktree", "add", "-b", "topic", (repo.root() / "a").string(), "origin/main"});
  fs::create_directories(repo.work() / ".git" / "tavrin-worktrees.json" / "blocker");
  log::ScopedCapture capture;

  auto listed = list_worktrees_blocking(repo.work());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(find_branch(*listed, "topic")->base_ref, "origin/main");
  bool warned = false;
  for (const auto& line : capture.lines()) {
    warned = warned || (line.target == "tavrin_engine::git_operations" &&
                        line.message.starts_with("failed to cache reflog base_ref") &&
                        line.message.find("branch=topic") != std::string::npos);
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees
