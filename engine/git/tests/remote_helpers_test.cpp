#include "engine/git/remote_helpers.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

const std::string kStandard = "+refs/heads/*:refs/remotes/origin/*";

TEST(GitRemoteHelpersTest, RefspecLines) {
  EXPECT_EQ(parse_refspec(" +refs/heads/*:refs/remotes/origin/* "),
            (Refspec{"refs/heads/*", "refs/remotes/origin/*", false}));
  EXPECT_EQ(parse_refspec("^refs/heads/secret/*"), (Refspec{"refs/heads/secret/*", std::nullopt, true}));
  EXPECT_EQ(parse_refspec("+^refs/heads/x"), (Refspec{"refs/heads/x", std::nullopt, true}));
  EXPECT_EQ(parse_refspec("refs/heads/main"), (Refspec{"refs/heads/main", std::nullopt, false}));
  EXPECT_EQ(parse_refspec("refs/heads/*:"), std::nullopt);
  EXPECT_EQ(parse_refspec(":refs/x"), std::nullopt);
  EXPECT_EQ(parse_refspec("  "), std::nullopt);
}

TEST(GitRemoteHelpersTest, PatternsAndSides) {
  EXPECT_EQ(match_refspec_pattern("refs/heads/*", "refs/heads/a/b"), "a/b");
  EXPECT_EQ(match_refspec_pattern("refs/heads/*", "refs/heads/"), "");
  EXPECT_EQ(match_refspec_pattern("refs/*/x", "refs/a/x"), "a");
  EXPECT_EQ(match_refspec_pattern("refs/heads/main", "refs/heads/main"), "");
  EXPECT_EQ(match_refspec_pattern("refs/heads/main", "refs/heads/mainx"), std::nullopt);
  EXPECT_EQ(match_refspec_pattern("refs/*/*", "refs/a/b"), std::nullopt);
  EXPECT_EQ(match_refspec_pattern("ab*ba", "aba"), std::nullopt);

  EXPECT_EQ(map_refspec_side("refs/remotes/origin/*", "refs/heads/*", "refs/remotes/origin/x"),
            "refs/heads/x");
  EXPECT_EQ(map_refspec_side("refs/remotes/origin/main", "refs/heads/main", "refs/remotes/origin/main"),
            "refs/heads/main");
  EXPECT_EQ(map_refspec_side("refs/remotes/origin/*", "refs/heads/main", "refs/remotes/origin/x"),
            std::nullopt);
}

TEST(GitRemoteHelpersTest, TrackingRefsMapBackToOneBranch) {
  EXPECT_EQ(remote_branch_for_tracking_ref({kStandard}, "refs/remotes/origin/feature/x"),
            "refs/heads/feature/x");
  EXPECT_EQ(remote_branch_for_tracking_ref({kStandard, "+refs/heads/release/*:refs/remotes/origin/*"},
                                           "refs/remotes/origin/release/1"),
            std::nullopt);
  EXPECT_EQ(
      remote_branch_for_tracking_ref({kStandard, "^refs/heads/secret/*"}, "refs/remotes/origin/secret/a"),
      std::nullopt);
  EXPECT_EQ(remote_branch_for_tracking_ref({"refs/heads/*:"}, "refs/remotes/origin/x"), std::nullopt);
  EXPECT_EQ(
      remote_branch_for_tracking_ref({"refs/heads/*:refs/remotes/origin/main"}, "refs/remotes/origin/main"),
      std::nullopt);
  EXPECT_EQ(remote_branch_for_tracking_ref({}, "refs/remotes/origin/x"), std::nullopt);
  // The candidate must also map forwards to the same ref through the first refspec that takes it.
  EXPECT_EQ(remote_branch_for_tracking_ref(
                {"refs/heads/*:refs/remotes/mirror/*", "refs/heads/*:refs/remotes/origin/*"},
                "refs/remotes/origin/x"),
            std::nullopt);
}

TEST(GitRemoteHelpersTest, LeaseTexts) {
  EXPECT_TRUE(check_lease_destination_is_branch("f", "refs/heads/f").has_value());
  for (std::string_view bad : {"refs/heads/", "refs/tags/v1", "refs/heads/a..b"}) {
    auto result = check_lease_destination_is_branch("f", bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error().message, "Cannot force-push with a lease: the push destination \"" +
                                          std::string(bad) +
                                          "\" of f is not a branch, so it has no upstream branch to lease");
  }
  EXPECT_EQ(
      lease_remote_not_configured_error("up", "f", GitError("unknown remote: \"up\"")).message,
      "Cannot force-push with a lease: the push remote \"up\" of f is not a configured remote, so it has no "
      "upstream branch to lease");
}

TEST(GitRemoteHelpersTest, CommitIds) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"tag", "-a", "v1", "-m", "annotated"});
  EXPECT_EQ(resolve_commit_id(repo.work(), "v1").value(), repo.head());
  std::string tree = tavrin::testing::trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  EXPECT_EQ(resolve_commit_id(repo.work(), tree).value(), std::nullopt);
  EXPECT_EQ(resolve_commit_id(repo.work(), "nope").value(), std::nullopt);

  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(resolve_commit_id(repo.work(), "HEAD").error().message,
            "git rev-parse failed for HEAD: No such file or directory (os error 2)");
}

TEST(GitRemoteHelpersTest, FetchArgumentsAndRemotes) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"remote", "add", "upstream-mirror", repo.origin().string()});

  auto built = [&](std::optional<std::string_view> remote, bool prune, bool all) {
    GitCommand command = git_command();
    auto result = append_fetch_arguments(command, repo.work(), remote, prune, all);
    if (!result) return std::vector<std::string>{"error: " + result.error().message};
    return std::vector<std::string>(command.arguments().begin() + 2, command.arguments().end());
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(built(std::nullopt, false, false), (V{"fetch"}));
  EXPECT_EQ(built(std::nullopt, true, false), (V{"fetch", "--prune"}));
  EXPECT_EQ(built("nope", false, true), (V{"fetch", "--all"}));
  EXPECT_EQ(built(" origin ", true, false), (V{"fetch", "--prune", "origin"}));
  EXPECT_EQ(built("upstream", false, false), (V{"error: unknown remote: \"upstream\""}));
  EXPECT_EQ(built("up stream", false, false), (V{"error: invalid remote: \"up stream\""}));

  TempDir outside;
  EXPECT_TRUE(ensure_remote_exists(repo.work(), "upstream-mirror").has_value());
  auto failed = ensure_remote_exists(outside.path(), "origin");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("git remote failed: fatal: not a git repository"))
      << failed.error().message;

  // A name refused by the check never reaches git.
  ScopedEnv path("PATH", outside.path().string());
  EXPECT_EQ(built("-uorigin", false, false), (V{"error: invalid remote: \"-uorigin\""}));
}

}  // namespace
}  // namespace tavrin::engine::git
