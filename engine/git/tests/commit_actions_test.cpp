#include "engine/git/commit_actions.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "engine/git/status.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::TestRepo;

TEST(GitCommitActionsTest, HashChecksComeFirst) {
  TestRepo repo = TestRepo::with_commit();
  std::string upper = repo.head();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& hash : {std::string("HEAD"), std::string("abc"), std::string(41, 'a'), upper}) {
    std::string expected = "invalid commit hash: " + hash;
    EXPECT_EQ(checkout_commit(repo.work(), hash).error().message, expected);
    EXPECT_EQ(reset_to(repo.work(), hash, ResetMode::Hard).error().message, expected);
    EXPECT_EQ(cherry_pick(repo.work(), hash).error().message, expected);
    EXPECT_EQ(revert(repo.work(), hash, std::nullopt).error().message, expected);
  }
}

TEST(GitCommitActionsTest, CheckoutAndReset) {
  TestRepo repo = TestRepo::with_commit();
  std::string first = repo.head();
  repo.commit_file("b.txt", "b\n", "second");
  ASSERT_TRUE(checkout_commit(repo.work(), first.substr(0, 7)).has_value());
  EXPECT_EQ(repo.head(), first);
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "HEAD");
  repo.git({"switch", "-q", "main"});

  ASSERT_TRUE(reset_to(repo.work(), first, ResetMode::Soft).has_value());
  EXPECT_EQ(repo.head(), first);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "A  b.txt\n");
  ASSERT_TRUE(reset_to(repo.work(), first, ResetMode::Mixed).has_value());
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? b.txt\n");
  EXPECT_TRUE(
      reset_to(repo.work(), "abcdef0", ResetMode::Hard).error().message.starts_with("git reset failed: "));
}

TEST(GitCommitActionsTest, CherryPickOutcomes) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"switch", "-q", "-c", "side"});
  std::string clean = repo.commit_file("side.txt", "side\n", "side change");
  std::string clash = repo.commit_file("README.md", "side\n", "side readme");
  std::string loud = repo.commit_file("loud.txt", "x\n", "fix the CONFLICT handling");
  repo.git({"switch", "-q", "main"});
  repo.commit_file("README.md", "main\n", "main readme");

  auto picked = cherry_pick(repo.work(), clean).value();
  EXPECT_EQ(picked, CommitApplyOutcome(AppliedClean{repo.head()}));
  EXPECT_EQ(core::write_json(picked), R"({"kind":"clean","hash":")" + repo.head() + "\"}");

  // A subject that says "conflict" reads as conflicts, as git's prose would.
  EXPECT_EQ(cherry_pick(repo.work(), loud).value(), CommitApplyOutcome(Conflicts{}));

  EXPECT_EQ(cherry_pick(repo.work(), clash).value(), CommitApplyOutcome(Conflicts{}));
  EXPECT_EQ(detect_in_progress_operation(repo.work()), "cherry-picking");
  repo.git({"cherry-pick", "--abort"});

  auto unknown = cherry_pick(repo.work(), "abcdef0");
  EXPECT_TRUE(unknown.error().message.starts_with("git cherry-pick failed: ")) << unknown.error().message;
}

TEST(GitCommitActionsTest, Classification) {
  std::optional<std::string> a = "a", b = "b", none;
  EXPECT_EQ(classify_commit_apply("", "", true, a, a).value(), CommitApplyOutcome(AppliedEmpty{}));
  EXPECT_EQ(classify_commit_apply("", "", true, none, none).value(), CommitApplyOutcome(AppliedEmpty{}));
  EXPECT_EQ(classify_commit_apply("", "", true, a, b).value(), CommitApplyOutcome(AppliedClean{"b"}));
  EXPECT_EQ(classify_commit_apply("", "", true, a, none).value(), CommitApplyOutcome(Conflicts{}));
  EXPECT_EQ(classify_commit_apply("", " Conflict! ", false, a, a).value(), CommitApplyOutcome(Conflicts{}));
  EXPECT_EQ(classify_commit_apply("", "  bad  \n", false, a, a).error(), "bad");
}

TEST(GitCommitActionsTest, RevertOrdinaryRootAndMergeCommits) {
  TestRepo repo = TestRepo::with_commit();
  std::string root = repo.head();
  std::string change = repo.commit_file("a.txt", "a\n", "add a");
  auto reverted = revert(repo.work(), change, std::nullopt).value();
  EXPECT_EQ(reverted, CommitApplyOutcome(AppliedClean{repo.head()}));
  EXPECT_EQ(tavrin::testing::trimmed(repo.git({"log", "-1", "--format=%s"})), "Revert \"add a\"");
  EXPECT_EQ(revert(repo.work(), change, 1u).error().message,
            "mainline was specified but the commit is not a merge");
  EXPECT_TRUE(std::holds_alternative<AppliedClean>(revert(repo.work(), root, std::nullopt).value()));

  repo.git({"switch", "-q", "-c", "side"});
  repo.commit_file("s.txt", "s\n", "side");
  repo.git({"switch", "-q", "main"});
  repo.git({"merge", "-q", "--no-ff", "--no-edit", "side"});
  std::string merge = repo.head();
  EXPECT_EQ(revert(repo.work(), merge, std::nullopt).error().message,
            "merge commit (2 parents) requires mainline to be selected");
  EXPECT_EQ(revert(repo.work(), merge, 0u).error().message, "mainline 0 is out of range (must be 1..=2)");
  EXPECT_EQ(revert(repo.work(), merge, 3u).error().message, "mainline 3 is out of range (must be 1..=2)");
  EXPECT_TRUE(std::holds_alternative<AppliedClean>(revert(repo.work(), merge, 1u).value()));
  EXPECT_FALSE(std::filesystem::exists(repo.work() / "s.txt"));
  EXPECT_EQ(revert(repo.work(), "abcdef0", 1u).error().message,
            "mainline was specified but the commit is not a merge");
}

}  // namespace
}  // namespace tavrin::engine::git
