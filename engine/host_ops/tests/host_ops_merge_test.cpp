// Merging through the host operations: the preflight of a local merge between two
// worktrees with its four expected outcomes, the conflict view of a real
// rebase and merge with labels and marker size, and plain merges and pulls.

#include "engine/testing/host_ops_fixture.hpp"

namespace tavrin::engine::host_ops {
namespace {

using engine::testing::HostOpsTest;
using tavrin::testing::TestRepo;

using tavrin::testing::trimmed;
using tavrin::testing::write_file;

class HostOpsMergeTest : public HostOpsTest {
 protected:
  // The destination is the main worktree on main; the source a second worktree on "feature".
  void SetUp() override { repo_.git({"worktree", "add", "-q", "-b", "feature", source_.string()}); }

  std::string dir() const { return repo_.work().string(); }
  std::string commit_in_source(std::string_view file, std::string_view content) {
    write_file(source_ / file, content);
    tavrin::testing::git(source_, {"add", "--", std::string(file)});
    tavrin::testing::git(source_, {"commit", "-q", "-m", "source work"});
    return trimmed(tavrin::testing::git(source_, {"rev-parse", "HEAD"}));
  }
  nlohmann::json preflight(std::string branch = "feature") {
    return value_of(ops_->git_merge_preflight(dir(), std::move(branch), source_.string()));
  }

  TestRepo repo_ = TestRepo::with_commit();
  std::filesystem::path source_ = repo_.root() / "source";
};

TEST_F(HostOpsMergeTest, PreflightPredictsEachOfTheFourOutcomes) {
  // The source is where main is: nothing would come over.
  auto included = preflight();
  EXPECT_EQ(included["expected_outcome"], "already_included");
  EXPECT_EQ(included["commits"], 0);

  const std::string source_head = commit_in_source("f.txt", "f\n");
  auto forward = preflight();
  EXPECT_EQ(forward["expected_outcome"], "fast_forward");
  EXPECT_EQ(forward["commits"], 1);
  EXPECT_EQ(forward["source_head"], source_head);
  EXPECT_EQ(forward["destination_head"], repo_.head());
  EXPECT_EQ(forward["destination_branch"], "main");
  EXPECT_EQ(forward["source_checked_out_branch"], "feature");
  EXPECT_TRUE(forward["source_state"].is_null());
  EXPECT_TRUE(forward["destination_state"].is_null());

  repo_.commit_file("g.txt", "g\n", "destination work");
  EXPECT_EQ(preflight()["expected_outcome"], "merge_commit");

  tavrin::testing::git(source_, {"checkout", "-q", "--orphan", "lonely"});
  tavrin::testing::git(source_, {"commit", "-q", "-m", "unrelated"});
  EXPECT_EQ(preflight("lonely")["expected_outcome"], "unrelated_histories");
}

TEST_F(HostOpsMergeTest, PreflightTrimsTheBranchKeepsTheSourcePathAndCountsDirt) {
  commit_in_source("f.txt", "f\n");
  repo_.write("untracked-here.txt", "x\n");
  write_file(source_ / "untracked-there.txt", "y\n");

  auto reply = value_of(ops_->git_merge_preflight(dir(), "  feature \t", source_.string()));
  EXPECT_EQ(reply["source_branch"], "feature");
  EXPECT_EQ(reply["source_path"], source_.string());
  EXPECT_EQ(reply["destination_path"], dir());
  EXPECT_EQ(reply["destination_clean"], true);
  EXPECT_EQ(reply["source_dirty_files"], 1);

  repo_.write("README.md", "dirty\n");
  EXPECT_EQ(preflight()["destination_clean"], false);
}

TEST_F(HostOpsMergeTest, PreflightRefusesBadBranchesAndAMissingSourceFirst) {
  EXPECT_EQ(error_of(ops_->git_merge_preflight(dir(), "   ", source_.string())), "invalid branch:    ");
  EXPECT_EQ(error_of(ops_->git_merge_preflight(dir(), "-feature", source_.string())),
            "invalid branch: -feature");
  EXPECT_EQ(error_of(ops_->git_merge_preflight(dir(), "a..b", source_.string())), "invalid branch: a..b");
  EXPECT_EQ(error_of(ops_->git_merge_preflight(dir(), "feature", "  ")), "source directory is required");
  auto missing = error_of(ops_->git_merge_preflight(dir(), "nope", source_.string()));
  EXPECT_NE(missing.find("nope"), std::string::npos) << missing;
}

// A rebase of "feature" onto main that stops on README.md.
class HostOpsConflictTest : public HostOpsTest {
 protected:
  void SetUp() override {
    repo_.git({"checkout", "-q", "-b", "feature"});
    replayed_ = repo_.commit_file("README.md", "theirs\n", "feature change");
    repo_.git({"checkout", "-q", "main"});
    base_ = repo_.commit_file("README.md", "ours\n", "main change");
  }
  std::string dir() const { return repo_.work().string(); }

  TestRepo repo_ = TestRepo::with_commit();
  std::string replayed_;
  std::string base_;
};

TEST_F(HostOpsConflictTest, ARebaseConflictHasItsThreeVersionsLabelsAndMarkerSize) {
  repo_.git({"checkout", "-q", "feature"});
  EXPECT_NE(tavrin::testing::run_git(repo_.work(), {"rebase", "main"}).code, 0);
  write_file(repo_.work() / ".gitattributes", "README.md conflict-marker-size=12\n");
  const std::string head = repo_.head();

  auto reply = value_of(ops_->git_conflict_contents(dir(), "README.md", std::nullopt));
  EXPECT_EQ(reply["ours"], "ours\n");
  EXPECT_EQ(reply["theirs"], "theirs\n");
  EXPECT_EQ(reply["working_exists"], true);
  EXPECT_NE(std::string(reply["working"]).find("<<<<<<<"), std::string::npos);
  EXPECT_EQ(reply["binary"], false);
  EXPECT_EQ(reply["marker_size"], 12);
  EXPECT_EQ(reply["ours_label"], "Rebased version (" + head.substr(0, 8) + ")");
  EXPECT_EQ(reply["theirs_label"], "Replayed commit (" + replayed_.substr(0, 8) + ")");
  EXPECT_EQ(reply["operation_id"], "rebasing:" + head + ":" + replayed_);
  const auto versions = reply["versions"];
  for (const char* side : {"base", "ours", "theirs"}) EXPECT_TRUE(versions[side].is_string()) << side;

  // Sizes out of range fall back to seven.
  for (const char* size : {"0", "2000"}) {
    write_file(repo_.work() / ".gitattributes", std::string("README.md conflict-marker-size=") + size + "\n");
    EXPECT_EQ(value_of(ops_->git_conflict_contents(dir(), "README.md", std::nullopt))["marker_size"], 7)
        << size;
  }

  // After the file is resolved the versions sent back are read again.
  repo_.write("README.md", "resolved\n");
  repo_.git({"add", "README.md"});
  engine::git::ConflictVersions original{versions["base"].get<std::string>(),
                                         versions["ours"].get<std::string>(),
                                         versions["theirs"].get<std::string>()};
  auto again = value_of(ops_->git_conflict_contents(dir(), "README.md", original));
  EXPECT_EQ(again["versions"], versions);
  EXPECT_EQ(again["ours"], "ours\n");
  EXPECT_EQ(again["working"], "resolved\n");

  EXPECT_TRUE(done(ops_->git_rebase_continue(dir())));
  EXPECT_EQ(trimmed(repo_.git({"show", "HEAD:README.md"})), "resolved");
}

TEST_F(HostOpsConflictTest, AMergeOnADetachedHeadAndADeletedWorkingFile) {
  repo_.git({"checkout", "-q", "--detach", "main"});
  EXPECT_NE(tavrin::testing::run_git(repo_.work(), {"merge", "feature"}).code, 0);
  const std::string head = repo_.head();
  std::filesystem::remove(repo_.work() / "README.md");

  auto reply = value_of(ops_->git_conflict_contents(dir(), "README.md", std::nullopt));
  EXPECT_EQ(reply["working_exists"], false);
  EXPECT_EQ(reply["working"], "");
  EXPECT_EQ(reply["ours"], "ours\n");
  EXPECT_EQ(reply["marker_size"], 7);
  EXPECT_EQ(reply["ours_label"], "Current (" + head.substr(0, 8) + ")");
  EXPECT_EQ(reply["theirs_label"], "Incoming (" + replayed_.substr(0, 8) + ")");
  EXPECT_TRUE(done(ops_->git_merge_abort(dir())));

  repo_.git({"checkout", "-q", "main"});
  EXPECT_NE(tavrin::testing::run_git(repo_.work(), {"merge", "feature"}).code, 0);
  EXPECT_EQ(value_of(ops_->git_conflict_contents(dir(), "README.md", std::nullopt))["ours_label"], "main");
}

TEST_F(HostOpsConflictTest, CherryPickAbortAndSkipWithoutAPickNameTheirLabels) {
  auto abort = error_of(ops_->git_cherry_pick_abort(dir()));
  EXPECT_TRUE(abort.starts_with("git cherry-pick abort failed: ")) << abort;
  auto skip = error_of(ops_->git_cherry_pick_skip(dir()));
  EXPECT_TRUE(skip.starts_with("git cherry-pick skip failed: ")) << skip;

  // A real pick that stops, then is skipped.
  auto picked = value_of(ops_->git_cherry_pick(dir(), replayed_));
  EXPECT_EQ(picked["kind"], "conflicts");
  EXPECT_TRUE(done(ops_->git_cherry_pick_skip(dir())));
  EXPECT_EQ(repo_.head(), base_);
}

TEST_F(HostOpsConflictTest, MergeAnswersItsOutcomeAndRefusesUnsafeBranches) {
  EXPECT_EQ(error_of(ops_->git_merge(dir(), "-feature", false)), "invalid branch: -feature");
  EXPECT_EQ(error_of(ops_->git_merge(dir(), "main..feature", false)), "invalid branch: main..feature");
  // The check trims; git receives the branch as sent.
  EXPECT_TRUE(error_of(ops_->git_merge(dir(), " feature ", false)).starts_with("git merge failed: "));
  auto conflicted = value_of(ops_->git_merge(dir(), "feature", false));
  EXPECT_EQ(conflicted, nlohmann::json({{"kind", "conflicts"}}));
  EXPECT_TRUE(done(ops_->git_merge_abort(dir())));

  repo_.git({"branch", "behind", "HEAD~1"});
  EXPECT_EQ(value_of(ops_->git_merge(dir(), "behind", false)),
            nlohmann::json({{"kind", "already_up_to_date"}}));
  repo_.git({"checkout", "-q", "-b", "catch-up", "HEAD~1"});
  auto forward = value_of(ops_->git_merge(dir(), "main", false));
  EXPECT_EQ(forward["kind"], "fast_forward");
  EXPECT_EQ(forward["hash"], repo_.head());
}

TEST(HostOpsPull, OutcomesOfPullsFromARealOrigin) {
  tavrin::testing::isolate_git_environment();
  core::Runtime runtime;
  EngineHostOps ops(runtime, git::FetchGate::create(), nullptr);
  TestRepo repo = TestRepo::with_origin();
  const auto other = repo.clone_origin("other");
  const std::string dir = repo.work().string();

  auto nothing = ops.git_pull(dir, false, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(nothing && *nothing) << (nothing ? "" : nothing.error());
  EXPECT_EQ((*nothing)->get(), nlohmann::json({{"kind", "already_up_to_date"}}));

  write_file(other / "remote.txt", "r\n");
  tavrin::testing::git(other, {"add", "remote.txt"});
  tavrin::testing::git(other, {"commit", "-q", "-m", "remote"});
  tavrin::testing::git(other, {"push", "-q", "origin", "main"});
  auto forward = ops.git_pull(dir, false, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(forward && *forward) << (forward ? "" : forward.error());
  EXPECT_EQ((*forward)->get()["kind"], "fast_forward");
  EXPECT_EQ((*forward)->get()["hash"], repo.head());

  // Diverged: a rebase pull replays the local commit.
  repo.commit_file("local.txt", "l\n", "local");
  write_file(other / "remote2.txt", "r2\n");
  tavrin::testing::git(other, {"add", "remote2.txt"});
  tavrin::testing::git(other, {"commit", "-q", "-m", "remote two"});
  tavrin::testing::git(other, {"push", "-q", "origin", "main"});
  auto rebased = ops.git_pull(dir, true, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(rebased && *rebased) << (rebased ? "" : rebased.error());
  EXPECT_EQ((*rebased)->get()["kind"], "rebased");
  EXPECT_EQ((*rebased)->get()["hash"], repo.head());

  auto refused = ops.git_pull(dir, false, false, std::nullopt, std::string("main"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot specify branch without remote");
}

}  // namespace
}  // namespace tavrin::engine::host_ops
