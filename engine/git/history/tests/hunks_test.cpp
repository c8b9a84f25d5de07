#include "engine/git/history/hunks.hpp"

#include <gtest/gtest.h>

#include "engine/git/history/diff_contents.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

using tavrin::testing::TestRepo;

// "f.txt" of twenty lines with lines 2 and 19 changed on disk: two hunks.
struct TwoHunks {
  TestRepo repo = TestRepo::with_commit();
  std::string original;
  std::string changed;

  TwoHunks() {
    for (int i = 1; i <= 20; ++i) original += "line " + std::to_string(i) + "\n";
    repo.commit_file("f.txt", original, "twenty lines");
    changed = original;
    changed.replace(changed.find("line 2\n"), 7, "LINE 2\n");
    changed.replace(changed.find("line 19\n"), 8, "LINE 19\n");
    repo.write("f.txt", changed);
  }
  std::string hunk(std::size_t i) const { return *file_diff(repo.work(), "f.txt", false)->hunks.at(i).raw; }
};

TEST(GitHunksTest, ChecksInOrder) {
  TwoHunks h;
  EXPECT_EQ(apply_hunk(h.repo.work(), "../x", "nonsense", "Stage").error().message,
            "path outside working directory");
  EXPECT_EQ(apply_hunk(h.repo.work(), "f.txt", "nonsense", "Stage").error().message,
            "Unknown hunk apply mode: Stage");
  EXPECT_EQ(apply_hunk(h.repo.work(), "f.txt", "nonsense", "stage").error().message,
            "Invalid hunk: missing @@ header");
}

TEST(GitHunksTest, StageTakesOneHunkIntoTheIndex) {
  TwoHunks h;
  std::string first = h.hunk(0);
  ASSERT_TRUE(apply_hunk(h.repo.work(), "f.txt", first + "\n\n", "stage").has_value());
  std::string staged = h.repo.git({"diff", "--cached"});
  EXPECT_NE(staged.find("+LINE 2"), std::string::npos);
  EXPECT_EQ(staged.find("+LINE 19"), std::string::npos);
  EXPECT_EQ(tavrin::testing::read_file(h.repo.work() / "f.txt"), h.changed);
  // Staged now: no longer among the unstaged hunks, in either mode.
  for (std::string_view mode : {"stage", "revert"}) {
    EXPECT_EQ(apply_hunk(h.repo.work(), "f.txt", first, mode).error().message,
              "Hunk is stale: the file changed since the diff was loaded. Refresh the diff.");
  }
}

TEST(GitHunksTest, RevertTakesOneHunkOutOfTheFile) {
  TwoHunks h;
  std::string second = h.hunk(1);
  second.pop_back();  // without its final line feed: one is added
  ASSERT_TRUE(apply_hunk(h.repo.work(), "f.txt", second, "revert").has_value());
  std::string expected = h.original;
  expected.replace(expected.find("line 2\n"), 7, "LINE 2\n");
  EXPECT_EQ(tavrin::testing::read_file(h.repo.work() / "f.txt"), expected);
  EXPECT_EQ(h.repo.git({"diff", "--cached"}), "");
}

TEST(GitHunksTest, StaleHunks) {
  TwoHunks h;
  std::string first = h.hunk(0);
  std::string with_space = first.substr(0, first.size() - 1) + " \n";
  std::string with_return = first.substr(0, first.size() - 1) + "\r\n";
  for (const std::string& text : {with_space, with_return}) {
    EXPECT_EQ(apply_hunk(h.repo.work(), "f.txt", text, "stage").error().message,
              "Hunk is stale: the file changed since the diff was loaded. Refresh the diff.");
  }
  h.repo.git({"checkout", "--", "f.txt"});
  EXPECT_EQ(apply_hunk(h.repo.work(), "f.txt", first, "stage").error().message,
            "Hunk is stale: the file has no unstaged changes. Refresh the diff.");
  h.repo.git({"update-index", "--chmod=+x", "f.txt"});
  h.repo.git({"commit", "-q", "-m", "exec"});
  std::filesystem::permissions(h.repo.work() / "f.txt", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(apply_hunk(h.repo.work(), "f.txt", first, "stage").error().message,
            "Hunk is stale: the file has no unstaged changes. Refresh the diff.");
}

TEST(GitHunksTest, NonUtf8DiffIsRefused) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("latin1.txt", "caf\xE9\n", "latin1");
  repo.write("latin1.txt", "caf\xE9!\n");
  EXPECT_EQ(apply_hunk(repo.work(), "latin1.txt", "@@ -1 +1 @@\n", "stage").error().message,
            "File is not UTF-8 text; use file-level stage/discard instead");
}

}  // namespace
}  // namespace tavrin::engine::git::history
