#include "engine/git/branches.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

using Names = std::vector<std::string>;

TEST(GitBranchesTest, Listings) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"remote", "set-head", "origin", "main"});
  repo.git({"branch", "feature/x"});
  EXPECT_EQ(list_branches_all(repo.work()).value(), (Names{"feature/x", "main", "origin/main"}));
  EXPECT_EQ(list_local_branches(repo.work()).value(), (Names{"feature/x", "main"}));

  TempDir outside;
  EXPECT_EQ(list_branches_all(outside.path()).value(), Names{});
  EXPECT_EQ(list_local_branches(outside.path()).value(), Names{});

  ScopedEnv path("PATH", outside.path().string());
  EXPECT_EQ(list_branches_all(repo.work()).error().message,
            "git list_branches_all failed: No such file or directory (os error 2)");
  EXPECT_EQ(list_local_branches(repo.work()).error().message,
            "git list_branches failed: No such file or directory (os error 2)");
}

TEST(GitBranchesTest, Switching) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"branch", "other"});
  ASSERT_TRUE(switch_branch(repo.work(), "other").has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"branch", "--show-current"})), "other");

  EXPECT_EQ(switch_branch(repo.work(), "-other").error().message, "invalid ref: -other");
  auto unknown = switch_branch(repo.work(), "nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "git switch_branch failed: fatal: invalid reference: nope\n");

  repo.commit_file("f.txt", "other\n", "on other");
  repo.git({"switch", "-q", "main"});
  repo.write("f.txt", "dirty\n");
  auto dirty = switch_branch(repo.work(), "other");
  ASSERT_FALSE(dirty.has_value());
  EXPECT_NE(dirty.error().message.find("would be overwritten"), std::string::npos) << dirty.error().message;
}

TEST(GitBranchesTest, DeletionForcesMergedBranches) {
  TestRepo repo = TestRepo::with_commit();
  // "merged" is contained in main but not in the checked-out "work".
  repo.git({"checkout", "-q", "-b", "merged"});
  repo.commit_file("m.txt", "m\n", "merged work");
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--ff-only", "merged"});
  repo.git({"checkout", "-q", "-b", "unmerged", "HEAD~1"});
  repo.commit_file("u.txt", "u\n", "unmerged work");
  repo.git({"checkout", "-q", "-b", "work", "HEAD~1"});

  EXPECT_TRUE(delete_branch_blocking(repo.work(), "merged", false).has_value());
  auto refused = delete_branch_blocking(repo.work(), "unmerged", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "git branch delete failed: error: The branch 'unmerged' is not fully merged.\n"
            "If you are sure you want to delete it, run 'git branch -D unmerged'.");
  EXPECT_TRUE(delete_branch_blocking(repo.work(), "unmerged", true).has_value());
  EXPECT_EQ(list_local_branches(repo.work()).value(), (Names{"main", "work"}));
}

}  // namespace
}  // namespace tavrin::engine::git
