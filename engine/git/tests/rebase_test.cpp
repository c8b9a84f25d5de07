#include "engine/git/rebase.hpp"

#include <gtest/gtest.h>

#include "engine/git/status.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::TestRepo;

// "main" one commit ahead of the base, and "topic" checked out with its own commit.
struct Topic {
  TestRepo repo = TestRepo::with_commit();
  std::string base = repo.head();

  Topic() {
    repo.commit_file("m.txt", "m\n", "main work");
    repo.git({"switch", "-q", "-c", "topic", base});
    repo.commit_file("t.txt", "t\n", "topic work");
  }
  std::optional<std::string> recorded_base() const {
    auto map = git::worktrees::read_worktree_sidecar_for_repo(repo.work());
    auto found = map.find("topic");
    if (found == map.end()) return std::nullopt;
    return found->second.base_ref;
  }
};

TEST(GitRebaseTest, UnsafeTargetsStartNoChild) {
  Topic t;
  for (std::string_view onto : {"-x", "a..b", "a:b", "a b"}) {
    EXPECT_EQ(rebase(t.repo.work(), onto, false).error().message,
              "invalid rebase target: " + std::string(onto));
  }
}

TEST(GitRebaseTest, TrailingBlankReachesGit) {
  Topic t;
  auto result = rebase(t.repo.work(), "main ", false);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git rebase failed: ")) << result.error().message;
}

TEST(GitRebaseTest, RebasedRecordsTheBaseRef) {
  Topic t;
  auto result = rebase(t.repo.work(), "main", false).value();
  EXPECT_EQ(result, RebaseResult(Rebased{t.repo.head()}));
  EXPECT_EQ(t.recorded_base(), "main");
  EXPECT_EQ(rebase(t.repo.work(), "main", false).value(), RebaseResult(AlreadyUpToDate{}));
}

TEST(GitRebaseTest, AlreadyUpToDateStillRecordsTheBaseRef) {
  Topic t;
  EXPECT_EQ(rebase(t.repo.work(), t.base, false).value(), RebaseResult(AlreadyUpToDate{}));
  EXPECT_EQ(t.recorded_base(), t.base);
}

TEST(GitRebaseTest, ConflictsLeaveTheRepositoryRebasing) {
  Topic t;
  t.repo.commit_file("m.txt", "topic's own\n", "clash");
  EXPECT_EQ(rebase(t.repo.work(), "main", false).value(), RebaseResult(Conflicts{}));
  EXPECT_EQ(detect_in_progress_operation(t.repo.work()), "rebasing");
  EXPECT_FALSE(t.recorded_base().has_value());
}

TEST(GitRebaseTest, UncommittedChangesWithAndWithoutAutostash) {
  Topic t;
  t.repo.write("t.txt", "uncommitted\n");
  auto refused = rebase(t.repo.work(), "main", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("git rebase failed: ")) << refused.error().message;
  EXPECT_TRUE(std::holds_alternative<Rebased>(rebase(t.repo.work(), "main", true).value()));
  EXPECT_EQ(tavrin::testing::read_file(t.repo.work() / "t.txt"), "uncommitted\n");
}

TEST(GitRebaseTest, DetachedHeadLeavesTheMetadataAlone) {
  Topic t;
  t.repo.git({"switch", "-q", "--detach"});
  EXPECT_TRUE(std::holds_alternative<Rebased>(rebase(t.repo.work(), "main", false).value()));
  EXPECT_TRUE(git::worktrees::read_worktree_sidecar_for_repo(t.repo.work()).empty());
}

}  // namespace
}  // namespace tavrin::engine::git
