#include "engine/git/conflicts.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "engine/git/stopped_operation.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;

// "feature" and "main" both change the files given, from one base commit.
struct Clash {
  TestRepo repo = TestRepo::with_commit();
  std::string feature;
  std::string main;

  explicit Clash(std::string_view file = "conflict.txt", std::string_view attributes = "") {
    if (!attributes.empty()) repo.write(".gitattributes", attributes);
    repo.commit_file(std::string(file), "base\n", "base");
    repo.git({"switch", "-q", "-c", "feature"});
    feature = repo.commit_file(std::string(file), "feature\n", "feature change");
    repo.git({"switch", "-q", "main"});
    main = repo.commit_file(std::string(file), "main\n", "main change");
  }
  fs::path work() const { return repo.work(); }
};

std::string first8(const std::string& id) {
  return id.substr(0, 8);
}

TEST(GitConflictsTest, RebaseConflictWithLabelsAndMarkerSize) {
  Clash c("conflict.txt", "*.txt conflict-marker-size=12\n");
  c.repo.git({"switch", "-q", "feature"});
  ASSERT_NE(tavrin::testing::run_git(c.work(), {"rebase", "main"}).code, 0);

  auto contents = conflict_contents(c.work(), "conflict.txt", std::nullopt).value();
  EXPECT_EQ(contents.base, "base\n");
  EXPECT_EQ(contents.ours, "main\n");  // while rebasing, ours is the branch being rebased onto
  EXPECT_EQ(contents.theirs, "feature\n");
  EXPECT_TRUE(contents.working_exists);
  EXPECT_NE(contents.working.find(std::string(12, '<') + " "), std::string::npos) << contents.working;
  EXPECT_EQ(contents.marker_size, 12u);
  EXPECT_FALSE(contents.binary);
  EXPECT_EQ(contents.language, "text");
  EXPECT_EQ(contents.ours_label, "Rebased version (" + first8(c.main) + ")");
  EXPECT_EQ(contents.theirs_label, "Replayed commit (" + first8(c.feature) + ")");
  EXPECT_EQ(contents.operation_id, "rebasing:" + c.main + ":" + c.feature);
  EXPECT_TRUE(contents.versions.base && contents.versions.ours && contents.versions.theirs);

  // Choosing a side resolves and stages; the rebase then continues.
  ASSERT_TRUE(checkout_side(c.work(), {"conflict.txt"}, "theirs").has_value());
  EXPECT_EQ(tavrin::testing::read_file(c.work() / "conflict.txt"), "feature\n");
  EXPECT_EQ(c.repo.git({"diff", "--name-only", "--diff-filter=U"}), "");
  EXPECT_EQ(checkout_side(c.work(), {"conflict.txt"}, "ours").error().message,
            "File is no longer conflicted; refresh before choosing a version");

  // The versions passed back still show the file as it was.
  auto again = conflict_contents(c.work(), "conflict.txt", contents.versions).value();
  EXPECT_EQ(again.base, "base\n");
  EXPECT_EQ(again.theirs, "feature\n");
  EXPECT_EQ(again.working, "feature\n");

  ASSERT_TRUE(rebase_continue(c.work()).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(c.repo.git({"log", "-1", "--format=%s %P"})),
            "feature change " + c.main);
}

TEST(GitConflictsTest, MergeLabelsOnABranchAndDetached) {
  Clash c;
  ASSERT_NE(tavrin::testing::run_git(c.work(), {"merge", "feature"}).code, 0);
  auto merge = conflict_contents(c.work(), "conflict.txt", std::nullopt).value();
  EXPECT_EQ(merge.ours_label, "main");
  EXPECT_EQ(merge.theirs_label, "Incoming (" + first8(c.feature) + ")");
  EXPECT_EQ(merge.marker_size, 7u);
  std::string json = core::write_json(merge);
  EXPECT_TRUE(json.starts_with(R"({"base":"base\n","ours":"main\n","theirs":"feature\n","working":)"))
      << json;
  c.repo.git({"merge", "--abort"});

  c.repo.git({"switch", "-q", "--detach"});
  ASSERT_NE(tavrin::testing::run_git(c.work(), {"merge", "feature"}).code, 0);
  EXPECT_EQ(conflict_contents(c.work(), "conflict.txt", std::nullopt)->ours_label,
            "Current (" + first8(c.main) + ")");
}

TEST(GitConflictsTest, CherryPickOnABranch) {
  Clash c;
  ASSERT_NE(tavrin::testing::run_git(c.work(), {"cherry-pick", c.feature}).code, 0);
  auto contents = conflict_contents(c.work(), "conflict.txt", std::nullopt).value();
  EXPECT_EQ(contents.ours_label, "main");
  EXPECT_EQ(contents.theirs_label, "Replayed commit (" + first8(c.feature) + ")");
  EXPECT_TRUE(contents.operation_id.starts_with("cherry-picking:"));
}

TEST(GitConflictsTest, StashConflictHasNoOperation) {
  Clash c;
  c.repo.git({"switch", "-q", "feature"});
  c.repo.write("conflict.txt", "stashed\n");
  c.repo.git({"stash", "-q"});
  c.repo.git({"switch", "-q", "main"});
  ASSERT_NE(tavrin::testing::run_git(c.work(), {"stash", "apply"}).code, 0);
  auto contents = conflict_contents(c.work(), "conflict.txt", std::nullopt).value();
  EXPECT_EQ(contents.operation_id, ":" + c.main + ":");
  EXPECT_EQ(contents.theirs_label, "Incoming ()");
}

TEST(GitConflictsTest, DeletedOnTheirSideAndMissingWorkingCopy) {
  TestRepo repo = TestRepo::with_commit();
  repo.commit_file("gone.txt", "base\n", "base");
  repo.git({"switch", "-q", "-c", "feature"});
  repo.git({"rm", "-q", "gone.txt"});
  repo.commit_all("delete");
  repo.git({"switch", "-q", "main"});
  repo.commit_file("gone.txt", "changed\n", "change");
  ASSERT_NE(tavrin::testing::run_git(repo.work(), {"merge", "feature"}).code, 0);

  auto contents = conflict_contents(repo.work(), "gone.txt", std::nullopt).value();
  EXPECT_EQ(contents.theirs, "");
  EXPECT_FALSE(contents.versions.theirs.has_value());
  EXPECT_FALSE(contents.binary);
  EXPECT_EQ(core::write_json(contents.versions).find("theirs"), std::string::npos);

  fs::remove(repo.work() / "gone.txt");
  auto missing = conflict_contents(repo.work(), "gone.txt", std::nullopt).value();
  EXPECT_EQ(missing.working, "");
  EXPECT_FALSE(missing.working_exists);

  repo.write("gone.txt", "changed\n");
  ASSERT_TRUE(checkout_side(repo.work(), {"gone.txt"}, "theirs").has_value());
  EXPECT_FALSE(fs::exists(repo.work() / "gone.txt"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "D  gone.txt\n");
}

TEST(GitConflictsTest, MarkerSizeOutsideItsRangeIsTheDefault) {
  for (std::string_view attributes :
       {"*.txt conflict-marker-size=0\n", "*.txt conflict-marker-size=2000\n"}) {
    Clash c("conflict.txt", attributes);
    ASSERT_NE(tavrin::testing::run_git(c.work(), {"merge", "feature"}).code, 0);
    EXPECT_EQ(conflict_contents(c.work(), "conflict.txt", std::nullopt)->marker_size, 7u) << attributes;
  }
}

TEST(GitConflictsTest, SideChecksAndLiteralNames) {
  Clash c("a*.txt");
  c.repo.commit_file("abc.txt", "other file\n", "a file the wildcard would match");
  ASSERT_NE(tavrin::testing::run_git(c.work(), {"merge", "feature"}).code, 0);
  EXPECT_EQ(checkout_side(c.work(), {"a*.txt"}, "Ours").error().message,
            "invalid side: Ours (expected 'ours' or 'theirs')");
  EXPECT_TRUE(checkout_side(c.work(), {}, "anything").has_value());
  EXPECT_EQ(checkout_side(c.work(), {"../x"}, "ours").error().message, "path outside working directory");

  ASSERT_TRUE(checkout_side(c.work(), {"a*.txt"}, "ours").has_value());
  EXPECT_EQ(tavrin::testing::read_file(c.work() / "a*.txt"), "main\n");
  EXPECT_EQ(tavrin::testing::read_file(c.work() / "abc.txt"), "other file\n");
  EXPECT_EQ(c.repo.git({"diff", "--name-only", "--diff-filter=U"}), "");
}

TEST(GitConflictsTest, StageIdsAndPathErrors) {
  Clash c;
  EXPECT_EQ(conflict_stage_ids(c.work(), "conflict.txt").value(), ConflictVersions{});
  EXPECT_EQ(conflict_contents(c.work(), "", std::nullopt).error().message, "file path is empty");
  ConflictVersions bad{std::string("xyz"), std::nullopt, std::nullopt};
  EXPECT_EQ(conflict_contents(c.work(), "conflict.txt", bad).error().message,
            "Invalid conflict blob identity");
}

}  // namespace
}  // namespace tavrin::engine::git
