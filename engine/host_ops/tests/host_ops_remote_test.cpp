// The host operations that reach a remote: pushes with their lease and
// its expected id, fetches, pull-request heads and the worktrees made from
// them, against a bare origin over a local path.

#include "engine/testing/host_ops_fixture.hpp"

namespace tavrin::engine::host_ops {
namespace {

using engine::testing::HostOpsTest;
using tavrin::testing::TestRepo;

using tavrin::testing::trimmed;

class HostOpsRemoteTest : public HostOpsTest {
 protected:
  std::string dir() const { return repo_.work().string(); }
  std::string origin_main() const {
    return trimmed(tavrin::testing::git(repo_.origin(), {"rev-parse", "refs/heads/main"}));
  }
  // A commit only the origin has, under `ref`.
  std::string publish_on_origin(const std::string& ref) {
    const auto other = repo_.clone_origin("pr-author-" + std::to_string(++clones_));
    tavrin::testing::write_file(other / "pr.txt", ref + "\n");
    tavrin::testing::git(other, {"add", "pr.txt"});
    tavrin::testing::git(other, {"commit", "-q", "-m", "pull request work"});
    tavrin::testing::git(other, {"push", "-q", "origin", "HEAD:" + ref});
    return trimmed(tavrin::testing::git(other, {"rev-parse", "HEAD"}));
  }

  TestRepo repo_ = TestRepo::with_origin();
  int clones_ = 0;
};

TEST_F(HostOpsRemoteTest, PushChecksTheLeasesExpectedIdOnlyWhenThereIsALease) {
  repo_.commit_file("a.txt", "a\n", "local");
  const std::string pushed_before = origin_main();
  for (const std::string& bad :
       {std::string(39, 'a'), std::string(40, 'g'), std::string(41, 'a'), std::string("main")}) {
    EXPECT_EQ(error_of(ops_->git_push(dir(), true, bad)),
              "invalid ref: force_with_lease_expected_sha must be a full 40- or 64-character hex commit id")
        << bad;
  }
  EXPECT_EQ(origin_main(), pushed_before);

  // Without a lease a malformed id is never looked at.
  EXPECT_TRUE(done(ops_->git_push(dir(), false, std::string("nonsense"))));
  EXPECT_EQ(origin_main(), repo_.head());

  // Rewrite the pushed commit; a lease naming the origin's tip in upper case is accepted.
  repo_.git({"commit", "-q", "--amend", "-m", "rewritten"});
  std::string upper = origin_main();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(done(ops_->git_push(dir(), true, " " + upper + " ")));
  EXPECT_EQ(origin_main(), repo_.head());

  // A lease on a tip the origin no longer has is refused by git.
  repo_.git({"commit", "-q", "--amend", "-m", "rewritten again"});
  auto stale = error_of(ops_->git_push(dir(), true, pushed_before));
  EXPECT_TRUE(stale.starts_with("git push failed: ")) << stale;
  EXPECT_NE(origin_main(), repo_.head());
}

TEST_F(HostOpsRemoteTest, FetchesInTheForegroundAndInTheBackground) {
  const std::string remote_tip = publish_on_origin("refs/heads/main");
  EXPECT_TRUE(done(ops_->git_fetch(dir(), std::string("origin"), true, false)));
  EXPECT_EQ(trimmed(repo_.git({"rev-parse", "origin/main"})), remote_tip);
  EXPECT_TRUE(
      error_of(ops_->git_fetch(dir(), std::string("-x"), false, false)).starts_with("invalid remote: "));

  auto background = ops_->git_fetch_background(dir(), std::nullopt, false, true);
  ASSERT_TRUE(background) << background.error();
  EXPECT_TRUE(background->fetched || background->skipped);
}

TEST_F(HostOpsRemoteTest, PullRequestHeadsComeFromTheForgesRefsIntoAPrivateRef) {
  const std::string github = publish_on_origin("refs/pull/42/head");
  auto fetched = value_of(ops_->git_pr_fetch_head(dir(), "origin", false, 42));
  EXPECT_EQ(fetched, nlohmann::json({{"local_ref", "refs/tavrin/pr/42"}, {"head_sha", github}}));

  const std::string gitlab = publish_on_origin("refs/merge-requests/42/head");
  auto replaced = value_of(ops_->git_pr_fetch_head(dir(), " origin ", true, 42));
  EXPECT_EQ(replaced["head_sha"], gitlab);
  EXPECT_EQ(trimmed(repo_.git({"rev-parse", "refs/tavrin/pr/42"})), gitlab);

  EXPECT_EQ(error_of(ops_->git_pr_fetch_head(dir(), "-origin", false, 42)), "invalid remote: \"-origin\"");
  EXPECT_EQ(error_of(ops_->git_pr_fetch_head(dir(), "upstream", false, 42)), "unknown remote: \"upstream\"");
  auto missing = error_of(ops_->git_pr_fetch_head(dir(), "origin", false, 7));
  EXPECT_TRUE(missing.starts_with("git fetch failed: ")) << missing;
}

TEST_F(HostOpsRemoteTest, PullRequestWorktreesAreCheckedFirstThenLinkedAndReused) {
  engine::git::worktrees::PrWorktreeRequest bad;
  bad.repo_path = dir();
  bad.remote = "origin";
  bad.number = 0;
  bad.worktree_path = " ";
  bad.branch = " ";
  EXPECT_EQ(error_of(ops_->git_worktree_add_from_pr(bad)), "pull request number must be positive");
  bad.number = 5;
  EXPECT_EQ(error_of(ops_->git_worktree_add_from_pr(bad)), "worktree path is empty");
  bad.worktree_path = (repo_.root() / "pr5").string();
  EXPECT_EQ(error_of(ops_->git_worktree_add_from_pr(bad)), "branch name is empty");
  bad.branch = "pr-5";
  bad.base_branch = "-main";
  EXPECT_EQ(error_of(ops_->git_worktree_add_from_pr(bad)), "invalid base_branch: \"-main\"");
  bad.base_branch = "  ";
  bad.pr_url = "ftp://forge/pr/5";
  EXPECT_EQ(error_of(ops_->git_worktree_add_from_pr(bad)), "invalid pr_url: \"ftp://forge/pr/5\"");
  EXPECT_FALSE(std::filesystem::exists(repo_.root() / "pr5"));

  const std::string head = publish_on_origin("refs/pull/5/head");
  auto request = bad;
  request.base_branch.reset();
  request.pr_url = "https://forge.example/pr/5";
  auto added = value_of(ops_->git_worktree_add_from_pr(request));
  EXPECT_EQ(added["branch"], "pr-5");
  EXPECT_EQ(added["head"], head);
  EXPECT_EQ(added["pr_number"], 5);
  EXPECT_EQ(added["pr_url"], "https://forge.example/pr/5");
  EXPECT_TRUE(added.contains("base_ref"));

  auto again = value_of(ops_->git_worktree_add_from_pr(request));
  EXPECT_EQ(again["path"], added["path"]);
  request.number = 6;
  auto other = error_of(ops_->git_worktree_add_from_pr(request));
  EXPECT_EQ(other, "worktree path and branch are already linked to pull request 5; requested pull request 6");
}

TEST_F(HostOpsRemoteTest, AutomaticWorktreesHaveNoPullRequestKeys) {
  auto added = value_of(ops_->git_auto_create_worktree(dir()));
  EXPECT_TRUE(std::string(added["branch"]).starts_with("auto/")) << added;
  EXPECT_TRUE(std::filesystem::is_directory(std::string(added["path"])));
  EXPECT_TRUE(added.contains("base_ref"));
  EXPECT_FALSE(added.contains("pr_number"));
  EXPECT_FALSE(added.contains("pr_url"));
  EXPECT_EQ(error_of(ops_->git_auto_create_worktree("")), "repo_path is empty");
}

}  // namespace
}  // namespace tavrin::engine::host_ops
