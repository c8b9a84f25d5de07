// The host operations on a working directory's index, working tree,
// branches, remotes and commits, against real repositories.

#include <stdexcept>

#include "core/text.hpp"
#include "engine/host_ops/host_op_frame.hpp"
#include "engine/testing/host_ops_fixture.hpp"

namespace tavrin::engine::host_ops {
namespace {

using engine::testing::HostOpsTest;
using tavrin::testing::TestRepo;

using tavrin::testing::ScopedEnv;
using tavrin::testing::trimmed;
using tavrin::testing::write_script;

class HostOpsIndexTest : public HostOpsTest {
 protected:
  TestRepo repo_ = TestRepo::with_commit();
  std::string dir() const { return repo_.work().string(); }
  std::string porcelain() const { return repo_.git({"status", "--porcelain"}); }
};

TEST_F(HostOpsIndexTest, CheckCliNeedsNoWorkingDirectory) {
  auto reply = value_of(ops_->git_check_cli());
  EXPECT_EQ(reply["installed"], true);
  EXPECT_TRUE(reply["version"].is_string());
  EXPECT_TRUE(reply["path"].is_string());
}

TEST_F(HostOpsIndexTest, AJobThePoolNeverFinishedIsATaskJoinError) {
  auto thrown = pool_job(*runtime_, []() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("Task join error: ")) << thrown.error();
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);
  // The host goes on serving.
  EXPECT_TRUE(done(ops_->git_stage_files(dir(), {})));

  runtime_->shutdown();
  auto dropped = ops_->git_unstage_files(dir(), {"README.md"});
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("Task join error: ")) << dropped.error();
}

TEST_F(HostOpsIndexTest, DiscardRestoresTrackedFilesAndDeletesUntrackedOnes) {
  repo_.write("README.md", "changed\n");
  repo_.write("scratch.txt", "new\n");
  EXPECT_TRUE(done(ops_->git_discard_files(dir(), {"README.md", "scratch.txt"})));
  EXPECT_EQ(porcelain(), "");
  EXPECT_FALSE(std::filesystem::exists(repo_.work() / "scratch.txt"));

  // An empty list starts no git: even a missing directory succeeds.
  EXPECT_TRUE(done(ops_->git_discard_files("/nonexistent/dir", {})));
  EXPECT_TRUE(done(ops_->git_unstage_files("/nonexistent/dir", {})));
}

TEST_F(HostOpsIndexTest, UnstagingANewFileLeavesItUntracked) {
  repo_.write("new.txt", "fresh\n");
  repo_.git({"add", "new.txt"});
  EXPECT_TRUE(done(ops_->git_unstage_files(dir(), {"new.txt"})));
  EXPECT_EQ(porcelain(), "?? new.txt\n");

  auto failed = error_of(ops_->git_unstage_files(repo_.root().string(), {"x"}));
  EXPECT_TRUE(failed.starts_with("git unstage_files failed: ")) << failed;
}

TEST_F(HostOpsIndexTest, DiffContentsTakesTheBaseOnlyFromLowercaseHead) {
  repo_.write("README.md", "staged\n");
  repo_.git({"add", "README.md"});
  repo_.write("README.md", "working\n");
  const std::string committed = repo_.git({"show", "HEAD:README.md"});

  auto against_head = value_of(ops_->git_diff_contents(dir(), "README.md", false, "head"));
  EXPECT_EQ(against_head["original"], committed);
  EXPECT_EQ(against_head["modified"], "working\n");
  EXPECT_EQ(against_head["base"], "head");

  for (std::optional<std::string> base : {std::optional<std::string>("HEAD"), std::optional<std::string>()}) {
    auto against_index = value_of(ops_->git_diff_contents(dir(), "README.md", false, base));
    EXPECT_EQ(against_index["original"], "staged\n");
    EXPECT_NE(against_index.value("base", ""), "head");
  }

  EXPECT_EQ(error_of(ops_->git_diff_contents(dir(), "", false, std::nullopt)), "file path is empty");
  EXPECT_EQ(error_of(ops_->git_diff_contents(dir(), "../outside", false, std::nullopt)),
            "path outside working directory");
}

TEST_F(HostOpsIndexTest, DetectBranchIsNullWhenTheLookupGivesNoName) {
  EXPECT_EQ(value_of(ops_->git_detect_branch(dir())), "main");
  // The engine's lookup names a detached HEAD "HEAD", as git prints it.
  repo_.git({"checkout", "--detach", "HEAD"});
  EXPECT_EQ(value_of(ops_->git_detect_branch(dir())), "HEAD");
  // Outside a repository git fails, which is no name rather than an error.
  EXPECT_TRUE(value_of(ops_->git_detect_branch(repo_.root().string())).is_null());
}

TEST_F(HostOpsIndexTest, SwitchBranchRefusesANameThatGitWouldReadAsAnOption) {
  repo_.git({"branch", "feature"});
  EXPECT_TRUE(done(ops_->git_switch_branch(dir(), "feature")));
  EXPECT_EQ(trimmed(repo_.git({"branch", "--show-current"})), "feature");

  for (const char* unsafe : {"-f", "--orphan=x", "a..b", "x y"}) {
    auto refused = error_of(ops_->git_switch_branch(dir(), unsafe));
    EXPECT_TRUE(refused.starts_with("invalid ref: ")) << refused;
  }
  EXPECT_EQ(trimmed(repo_.git({"branch", "--show-current"})), "feature");
  auto missing = error_of(ops_->git_switch_branch(dir(), "nope"));
  EXPECT_TRUE(missing.starts_with("git switch_branch failed: ")) << missing;
}

TEST_F(HostOpsIndexTest, WorktreeListWritesEveryKeyButThePullRequestOnes) {
  auto list = value_of(ops_->git_worktree_list(dir()));
  ASSERT_EQ(list.size(), 1u);
  const auto& main = list[0];
  EXPECT_EQ(main["path"], dir());
  EXPECT_EQ(main["branch"], "main");
  EXPECT_EQ(main["is_main"], true);
  for (const char* key : {"locked_reason", "prunable_reason", "base_ref"})
    EXPECT_TRUE(main.contains(key)) << key;
  EXPECT_FALSE(main.contains("pr_number"));
  EXPECT_FALSE(main.contains("pr_url"));
}

TEST_F(HostOpsIndexTest, MergeContinueWithoutAMergeFailsWithTheRunnersText) {
  auto failed = error_of(ops_->git_merge_continue(dir()));
  EXPECT_TRUE(failed.starts_with("git merge continue failed: ")) << failed;
}

TEST_F(HostOpsIndexTest, RemoteNamesAreCheckedBeforeGitRuns) {
  repo_.git({"remote", "add", "origin", "/tmp/elsewhere.git"});
  EXPECT_EQ(error_of(ops_->git_remote_rename(dir(), "origin", "up stream")),
            "invalid remote name: up stream");
  EXPECT_EQ(error_of(ops_->git_remote_remove(dir(), "-origin")), "invalid remote name: -origin");
  EXPECT_EQ(error_of(ops_->git_remote_set_url(dir(), "", "/x")), "invalid remote name: ");
  EXPECT_EQ(error_of(ops_->git_remote_set_url(dir(), "origin", "-u/x")), "invalid remote URL: -u/x");
  EXPECT_EQ(trimmed(repo_.git({"remote"})), "origin");

  EXPECT_TRUE(done(ops_->git_remote_set_url(dir(), "  origin ", " /tmp/other.git ")));
  EXPECT_EQ(trimmed(repo_.git({"remote", "get-url", "origin"})), "/tmp/other.git");
  EXPECT_TRUE(done(ops_->git_remote_rename(dir(), "origin", "upstream")));
  EXPECT_TRUE(done(ops_->git_remote_remove(dir(), "upstream")));
  EXPECT_EQ(repo_.git({"remote"}), "");
}

TEST_F(HostOpsIndexTest, PublishingADetachedHeadPushesNothing) {
  TestRepo repo = TestRepo::with_origin();
  repo.git({"checkout", "--detach", "HEAD"});
  EXPECT_EQ(error_of(ops_->git_publish_branch(repo.work().string(), "origin")),
            "Cannot publish a detached HEAD");
  auto refused = error_of(ops_->git_publish_branch(repo.work().string(), "-origin"));
  EXPECT_TRUE(refused.starts_with("invalid remote: ")) << refused;

  repo.git({"checkout", "-b", "topic"});
  EXPECT_TRUE(done(ops_->git_publish_branch(repo.work().string(), "origin")));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "topic@{upstream}"})), "origin/topic");
}

TEST_F(HostOpsIndexTest, CheckoutCommitTakesOnlyLowercaseHexIdsOfFourToFortyCharacters) {
  const std::string head = repo_.head();
  std::string upper = head;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad :
       {head.substr(0, 3), head + "a", std::string(64, 'a'), upper, std::string("HEAD"), std::string("-b")}) {
    EXPECT_EQ(error_of(ops_->git_checkout_commit(dir(), bad)), "invalid commit hash: " + bad);
  }
  EXPECT_EQ(trimmed(repo_.git({"branch", "--show-current"})), "main");

  EXPECT_TRUE(done(ops_->git_checkout_commit(dir(), head.substr(0, 7))));
  EXPECT_EQ(trimmed(repo_.git({"branch", "--show-current"})), "");
  EXPECT_EQ(repo_.head(), head);
  auto unknown = error_of(ops_->git_checkout_commit(dir(), "deadbeef"));
  EXPECT_TRUE(unknown.starts_with("git checkout failed: ")) << unknown;
}

TEST_F(HostOpsIndexTest, WorktreeRemovalReportsAFailedBranchDeletionAsItsValue) {
  const auto path = repo_.root() / "wt";
  repo_.git({"worktree", "add", "-b", "topic", path.string()});
  // An unmerged commit on the branch makes a non-forced deletion fail.
  tavrin::testing::write_file(path / "f.txt", "x\n");
  tavrin::testing::git(path, {"add", "f.txt"});
  tavrin::testing::git(path, {"commit", "-m", "work"});

  auto removed = ops_->git_worktree_remove(dir(), path.string(), false, true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(removed->has_value());
  EXPECT_FALSE((*removed)->empty());
  EXPECT_NE(repo_.git({"branch", "--list", "topic"}), "");

  auto again = ops_->git_worktree_remove(dir(), "", false, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "worktree path is empty");
}

// ---- plain commit of what is staged ----

TEST_F(HostOpsIndexTest, CommitWithoutFilesCommitsTheIndexWithTheMessageUnchanged) {
  repo_.write("a.txt", "a\n");
  repo_.git({"add", "a.txt"});
  const std::string message = "  Subject \"quoted\" ü\n\nbody line\n";
  auto reply = value_of(ops_->git_commit(dir(), message, {}, false));
  EXPECT_EQ(reply["hash"], repo_.head());
  EXPECT_EQ(reply["message"], message);
  EXPECT_EQ(reply["files_count"], 0);
  EXPECT_EQ(repo_.git({"log", "-1", "--format=%B"}), "  Subject \"quoted\" ü\n\nbody line\n\n");
}

TEST_F(HostOpsIndexTest, CommitRefusesABlankMessageAndPassesGitsErrorUntrimmed) {
  EXPECT_EQ(error_of(ops_->git_commit(dir(), " \n\t", {}, false)), "Commit message cannot be empty");

  // Nothing staged: git explains on standard output only.
  EXPECT_EQ(error_of(ops_->git_commit(dir(), "nothing", {}, false)), "git commit failed: ");

  // A hook that fails with a message on standard error keeps its newline.
  write_script(repo_.work() / ".git/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
  repo_.write("b.txt", "b\n");
  repo_.git({"add", "b.txt"});
  EXPECT_EQ(error_of(ops_->git_commit(dir(), "blocked", {}, false)), "git commit failed: hook says no\n");
}

TEST_F(HostOpsIndexTest, CommitWithFilesGoesThroughTheSelectiveCommit) {
  repo_.write("c.txt", "c\n");
  auto reply = value_of(ops_->git_commit(dir(), "selected", {"c.txt"}, false));
  EXPECT_EQ(reply["files_count"], 1);
  EXPECT_EQ(reply["hash"], repo_.head());
}

}  // namespace
}  // namespace tavrin::engine::host_ops
