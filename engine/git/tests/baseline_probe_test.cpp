#include "engine/git/baseline_probe.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

TEST(GitBaselineProbeTest, CleanTreeIsHeadAndChangesMakeAStashStyleCommit) {
  TestRepo repo = TestRepo::with_commit();
  GitCliBaselineProbe probe;
  EXPECT_EQ(probe.base_commit(repo.work()), repo.head());

  repo.write("README.md", "changed\n");
  auto base = probe.base_commit(repo.work());
  ASSERT_TRUE(base.has_value());
  EXPECT_NE(*base, repo.head());
  EXPECT_EQ(base->size(), 40u);
  EXPECT_EQ(repo.git({"stash", "list"}), "");
  EXPECT_EQ(tavrin::testing::read_file(repo.work() / "README.md"), "changed\n");
}

TEST(GitBaselineProbeTest, NoCommitsAndNoRepository) {
  GitCliBaselineProbe probe;
  TestRepo empty = TestRepo::empty();
  EXPECT_EQ(probe.base_commit(empty.work()), std::nullopt);
  TempDir plain;
  EXPECT_EQ(probe.base_commit(plain.path()), std::nullopt);
  EXPECT_TRUE(probe.untracked_files(plain.path()).empty());
}

TEST(GitBaselineProbeTest, UntrackedFilesLeaveIgnoredOnesOut) {
  TestRepo repo = TestRepo::with_commit();
  repo.write(".gitignore", "*.log\n");
  repo.write("sub/dir/new.txt", "x");
  repo.write("skip.log", "x");
  repo.write("excluded.tmp", "x");
  tavrin::testing::write_file(repo.work() / ".git/info/exclude", "*.tmp\n");
  EXPECT_EQ(GitCliBaselineProbe().untracked_files(repo.work()),
            (std::vector<std::string>{".gitignore", "sub/dir/new.txt"}));
}

TEST(GitBaselineProbeTest, MissingGitGivesNone) {
  TestRepo repo = TestRepo::with_commit();
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(GitCliBaselineProbe().base_commit(repo.work()), std::nullopt);
  EXPECT_TRUE(GitCliBaselineProbe().untracked_files(repo.work()).empty());
}

}  // namespace
}  // namespace tavrin::engine::git
