#include "engine/git/stopped_operation.hpp"

#include <gtest/gtest.h>

#include "engine/git/status.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;

// "main" and "other" both change README.md from the first commit.
struct Clash {
  TestRepo repo = TestRepo::with_commit();
  std::string base = repo.head();
  std::string theirs;
  std::string ours;

  Clash() {
    repo.git({"switch", "-q", "-c", "other"});
    theirs = repo.commit_file("README.md", "theirs\n", "their change");
    repo.git({"switch", "-q", "main"});
    ours = repo.commit_file("README.md", "ours\n", "our change");
  }
  void resolve() const {
    repo.write("README.md", "resolved\n");
    repo.git({"add", "README.md"});
  }
};

TEST(GitStoppedOperationTest, MergeContinueNeedsResolvedFilesThenCommitsWithoutEditor) {
  Clash c;
  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"merge", "other"}).code, 0);
  auto unresolved = merge_continue(c.repo.work());
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_TRUE(unresolved.error().message.starts_with("git merge continue failed: "))
      << unresolved.error().message;
  EXPECT_NE(unresolved.error().message.find("unmerged"), std::string::npos) << unresolved.error().message;

  c.resolve();
  ASSERT_TRUE(merge_continue(c.repo.work()).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(c.repo.git({"log", "-1", "--format=%s"})), "Merge branch 'other'");
  EXPECT_FALSE(detect_in_progress_operation(c.repo.work()).has_value());
}

TEST(GitStoppedOperationTest, MergeAbortRestores) {
  Clash c;
  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"merge", "other"}).code, 0);
  ASSERT_TRUE(merge_abort(c.repo.work()).has_value());
  EXPECT_EQ(c.repo.head(), c.ours);
  EXPECT_EQ(tavrin::testing::read_file(c.repo.work() / "README.md"), "ours\n");
}

TEST(GitStoppedOperationTest, RebaseContinueSkipAndAbort) {
  Clash c;
  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"rebase", "other"}).code, 0);
  c.resolve();
  ASSERT_TRUE(rebase_continue(c.repo.work()).has_value());  // the editor would open here
  EXPECT_EQ(tavrin::testing::trimmed(c.repo.git({"log", "-1", "--format=%s"})), "our change");
  EXPECT_FALSE(detect_in_progress_operation(c.repo.work()).has_value());

  auto skip = rebase_skip(c.repo.work());
  ASSERT_FALSE(skip.has_value());
  EXPECT_TRUE(skip.error().message.starts_with("git rebase skip failed: ")) << skip.error().message;

  c.repo.git({"reset", "-q", "--hard", c.ours});
  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"rebase", "other"}).code, 0);
  ASSERT_TRUE(rebase_skip(c.repo.work()).has_value());
  EXPECT_EQ(c.repo.head(), c.theirs);

  c.repo.git({"reset", "-q", "--hard", c.ours});
  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"rebase", "other"}).code, 0);
  ASSERT_TRUE(rebase_abort(c.repo.work()).has_value());
  EXPECT_EQ(c.repo.head(), c.ours);
}

TEST(GitStoppedOperationTest, CherryPickAbortContinueAndSkip) {
  Clash c;
  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"cherry-pick", c.theirs}).code, 0);
  ASSERT_TRUE(cherry_pick_abort(c.repo.work()).has_value());
  EXPECT_EQ(c.repo.head(), c.ours);
  EXPECT_EQ(tavrin::testing::read_file(c.repo.work() / "README.md"), "ours\n");

  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"cherry-pick", c.theirs}).code, 0);
  c.resolve();
  ASSERT_TRUE(cherry_pick_continue(c.repo.work()).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(c.repo.git({"log", "-1", "--format=%s"})), "their change");

  c.repo.git({"reset", "-q", "--hard", c.ours});
  ASSERT_NE(tavrin::testing::run_git(c.repo.work(), {"cherry-pick", c.theirs}).code, 0);
  ASSERT_TRUE(cherry_pick_skip(c.repo.work()).has_value());
  EXPECT_EQ(c.repo.head(), c.ours);
}

TEST(GitStoppedOperationTest, EmptyWorkingDirectoryCannotStartGit) {
  auto result = rebase_continue("");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git rebase continue failed: No such file or directory"))
      << result.error().message;
}

}  // namespace
}  // namespace tavrin::engine::git
