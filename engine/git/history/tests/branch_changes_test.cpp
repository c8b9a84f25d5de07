#include "engine/git/history/branch_changes.hpp"

#include <gtest/gtest.h>

#include "engine/git/repository.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::history {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;

TEST(GitBranchChangesTest, CreateChecksNameAndStartPoint) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_EQ(branch_create(repo.work(), "  ", std::nullopt, false).error().message, "branch name is empty");
  EXPECT_EQ(branch_create(repo.work(), "-x", std::nullopt, false).error().message,
            "invalid branch name: \"-x\"");
  for (std::string_view start : {"a..b", "a@{1}", "a:b", "a b", "-a", "+a"}) {
    EXPECT_EQ(branch_create(repo.work(), "ok", start, false).error().message,
              "invalid start_point: " + std::string(start));
  }
  auto spaced = branch_create(repo.work(), " spaced ", std::nullopt, false);
  ASSERT_FALSE(spaced.has_value());
  EXPECT_TRUE(spaced.error().message.starts_with("git branch create failed: ")) << spaced.error().message;
}

TEST(GitBranchChangesTest, CreateSwitchAndRename) {
  TestRepo repo = TestRepo::with_commit();
  std::string first = repo.head();
  repo.commit_file("b.txt", "b\n", "second");
  ASSERT_TRUE(branch_create(repo.work(), "old", "HEAD~1", false).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"rev-parse", "old"})), first);
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"branch", "--show-current"})), "main");
  for (bool switch_to : {false, true}) {
    EXPECT_TRUE(
        branch_create(repo.work(), "old", std::nullopt, switch_to)
            .error()
            .message.starts_with("git branch create failed: fatal: a branch named 'old' already exists"));
  }
  ASSERT_TRUE(branch_create(repo.work(), "topic", std::nullopt, true).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"branch", "--show-current"})), "topic");

  EXPECT_EQ(branch_rename(repo.work(), "-bad", std::string_view("-worse")).error().message,
            "invalid branch name: \"-bad\"");
  ASSERT_TRUE(branch_rename(repo.work(), "renamed", std::nullopt).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"branch", "--show-current"})), "renamed");
  ASSERT_TRUE(branch_rename(repo.work(), "older", std::string_view("old")).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"rev-parse", "older"})), first);
}

TEST(GitBranchChangesTest, DeleteChecksTheNameAndKnowsTheDefaultBranch) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_EQ(delete_branch(repo.work(), "-x", false).error().message, "invalid branch name: \"-x\"");
  repo.git({"switch", "-q", "-c", "merged"});
  repo.commit_file("m.txt", "m\n", "merged work");
  repo.git({"switch", "-q", "main"});
  repo.git({"merge", "-q", "--ff-only", "merged"});
  repo.git({"switch", "-q", "-c", "elsewhere", "HEAD~1"});
  // Merged into main, not into the checked-out HEAD: deleted without force.
  ASSERT_TRUE(delete_branch(repo.work(), "merged", false).has_value());
  repo.git({"switch", "-q", "-c", "unmerged"});
  repo.commit_file("u.txt", "u\n", "unmerged work");
  repo.git({"switch", "-q", "main"});
  EXPECT_TRUE(delete_branch(repo.work(), "unmerged", false)
                  .error()
                  .message.starts_with(
                      "git branch delete failed: error: The branch 'unmerged' is not fully merged."));
  EXPECT_TRUE(delete_branch(repo.work(), "unmerged", true).has_value());
}

TEST(GitBranchChangesTest, PublishSetsTheUpstream) {
  TestRepo repo = TestRepo::with_origin();
  auto gate = FetchGate::create();
  EXPECT_EQ(publish_branch(repo.work(), "-x", gate).error().message, "invalid remote: -x");
  EXPECT_EQ(publish_branch(repo.work(), "nope", gate).error().message, "unknown remote: \"nope\"");

  fs::path other = repo.root() / "other.git";
  tavrin::testing::git(repo.root(), {"init", "-q", "--bare", other.string()});
  repo.git({"remote", "add", "other", other.string()});
  repo.git({"switch", "-q", "-c", "feature"});
  repo.commit_file("f.txt", "f\n", "feature");
  repo.git({"push", "-q", "-u", "other", "feature"});
  ASSERT_TRUE(publish_branch(repo.work(), "  origin ", gate).has_value());
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"rev-parse", "--abbrev-ref", "feature@{upstream}"})),
            "origin/feature");
  EXPECT_EQ(tavrin::testing::trimmed(tavrin::testing::git(repo.origin(), {"rev-parse", "feature"})),
            repo.head());
  auto entry = gate->entry(repository_identity_path(repo.work()));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->active, 0u);
  EXPECT_FALSE(entry->last_success.has_value());

  repo.git({"switch", "-q", "--detach"});
  EXPECT_EQ(publish_branch(repo.work(), "origin", gate).error().message, "Cannot publish a detached HEAD");
}

TEST(GitBranchChangesTest, RejectedPublishKeepsGitsWholeMessage) {
  TestRepo repo = TestRepo::with_origin();
  fs::path other = repo.clone_origin("other");
  tavrin::testing::write_file(other / "x.txt", "x");
  tavrin::testing::git(other, {"add", "x.txt"});
  tavrin::testing::git(other, {"commit", "-q", "-m", "other"});
  tavrin::testing::git(other, {"push", "-q"});
  repo.commit_file("y.txt", "y", "diverged");
  auto result = publish_branch(repo.work(), "origin", FetchGate::create());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git publish_branch failed: ")) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with("\n")) << result.error().message;
  EXPECT_NE(result.error().message.find("rejected"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::engine::git::history
