#include "engine/git/staging.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

std::string staged_names(const TestRepo& repo) {
  return repo.git({"diff", "--cached", "--name-only"});
}

TEST(GitStagingTest, EmptySelectionsRunNoGit) {
  TempDir nowhere;
  ScopedEnv path("PATH", nowhere.path().string());
  EXPECT_TRUE(stage_files(nowhere.path(), {}).has_value());
  EXPECT_TRUE(unstage_files(nowhere.path(), {}).has_value());
  EXPECT_TRUE(discard_files(nowhere.path(), {}).has_value());
}

TEST(GitStagingTest, PathsAreLiteral) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("a.txt", "a\n");
  repo.write("*.txt", "star\n");
  repo.write("-dash.txt", "dash\n");
  repo.write(":(glob)x", "magic\n");

  ASSERT_TRUE(stage_files(repo.work(), {"*.txt", "-dash.txt", ":(glob)x"}).has_value());
  EXPECT_EQ(staged_names(repo), "*.txt\n-dash.txt\n:(glob)x\n");

  ASSERT_TRUE(unstage_files(repo.work(), {"*.txt"}).has_value());
  EXPECT_EQ(staged_names(repo), "-dash.txt\n:(glob)x\n");
}

TEST(GitStagingTest, FailuresKeepGitsLastLineFeed) {
  TestRepo repo = TestRepo::with_commit();
  auto staged = stage_files(repo.work(), {"missing.txt"});
  ASSERT_FALSE(staged.has_value());
  EXPECT_TRUE(staged.error().message.starts_with("git stage_files failed: fatal: pathspec 'missing.txt'"))
      << staged.error().message;
  EXPECT_TRUE(staged.error().message.ends_with("\n"));

  TempDir outside;
  auto unstaged = unstage_files(outside.path(), {"x"});
  ASSERT_FALSE(unstaged.has_value());
  EXPECT_TRUE(unstaged.error().message.starts_with("git unstage_files failed: ")) << unstaged.error().message;
}

TEST(GitStagingTest, DiscardRestoresTrackedAndDeletesOnlyTheNamedUntracked) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("tracked.txt", "original\n", "tracked");
  repo.write("tracked.txt", "changed\n");
  repo.write("*.txt", "the file named star\n");
  repo.write("keep.txt", "must survive\n");
  repo.write("other.txt", "must survive too\n");

  ASSERT_TRUE(discard_files(repo.work(), {"tracked.txt", "*.txt"}).has_value());
  EXPECT_EQ(tavrin::testing::read_file(repo.work() / "tracked.txt"), "original\n");
  EXPECT_FALSE(fs::exists(repo.work() / "*.txt"));
  EXPECT_TRUE(fs::exists(repo.work() / "keep.txt"));
  EXPECT_TRUE(fs::exists(repo.work() / "other.txt"));
}

TEST(GitStagingTest, DiscardOfAnUntrackedDirectoryByBareNameFails) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("newdir/a.txt", "a\n");
  auto result = discard_files(repo.work(), {"newdir"});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git discard_files failed: ")) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with("\n"));
  EXPECT_TRUE(fs::exists(repo.work() / "newdir/a.txt"));
}

TEST(GitStagingTest, CommitChecks) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_EQ(commit(repo.work(), " \n\t ", {"a"}, false).error().message, "Commit message cannot be empty");
  EXPECT_EQ(commit(repo.work(), "msg", {}, false).error().message, "No files selected for commit");
  EXPECT_EQ(commit(repo.work(), "msg", {"gone.txt"}, false).error().message,
            "None of the selected files exist any more; refresh and try again");

  TestRepo fresh = TestRepo::empty();
  EXPECT_EQ(commit(fresh.work(), "msg", {}, true).error().message,
            "Cannot amend: the repository has no commits yet");
}

TEST(GitStagingTest, CommitSelectedPaths) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  auto result = commit(repo.work(), "  add a  ", {"a.txt"}, false);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->message, "  add a  ");
  EXPECT_EQ(result->files_count, 1u);
  EXPECT_EQ(result->hash, repo.head());
  EXPECT_EQ(repo.git({"show", "--name-only", "--format="}), "a.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? b.txt\n");

  nlohmann::ordered_json json = core::to_ordered_json(*result);
  EXPECT_EQ(json.dump(), R"({"hash":")" + repo.head() + R"(","message":"  add a  ","files_count":1})");
}

TEST(GitStagingTest, CommitDirectoriesDeletionsAndAmend) {
  TestRepo repo = TestRepo::with_commit();
  repo.write("dir/new.txt", "n\n");
  repo.write("dir/sub/deeper.txt", "d\n");
  ASSERT_TRUE(commit(repo.work(), "dir", {"dir/"}, false).has_value());
  EXPECT_EQ(repo.git({"show", "--name-only", "--format="}), "dir/new.txt\ndir/sub/deeper.txt\n");

  // A deletion already staged: nothing left to stage, but HEAD still has it.
  repo.git({"rm", "-q", "dir/new.txt"});
  auto deleted = commit(repo.work(), "remove", {"dir/new.txt"}, false);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
  EXPECT_EQ(repo.git({"show", "--name-status", "--format="}), "D\tdir/new.txt\n");

  // Amend without a selection rewrites the last commit with the index as it is.
  std::string before = repo.head();
  auto amended = commit(repo.work(), "remove new", {}, true);
  ASSERT_TRUE(amended.has_value()) << amended.error().message;
  EXPECT_NE(amended->hash, before);
  EXPECT_EQ(amended->files_count, 0u);
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"log", "-1", "--format=%s"})), "remove new");

  auto nothing = commit(repo.work(), "again", {"README.md"}, false);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error().message.starts_with("git commit failed: ")) << nothing.error().message;
}

TEST(GitStagingTest, AmendRefusedDuringMerge) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit_file("x.txt", "side\n", "side");
  repo.git({"checkout", "-q", "main"});
  repo.commit_file("x.txt", "main\n", "main");
  ASSERT_NE(tavrin::testing::run_git(repo.work(), {"merge", "side"}).code, 0);
  EXPECT_EQ(commit(repo.work(), "msg", {}, true).error().message,
            "Cannot amend while a merge is in progress; finish or abort it first");
}

}  // namespace
}  // namespace tavrin::engine::git
