#include "engine/git/merge.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;

// "main" with one commit and "feature" one commit ahead of it.
struct Branches {
  TestRepo repo = TestRepo::with_commit();
  std::string base = repo.head();
  std::string feature;

  Branches() {
    repo.git({"switch", "-q", "-c", "feature"});
    feature = repo.commit_file("f.txt", "feature\n", "feature work");
    repo.git({"switch", "-q", "main"});
  }
  fs::path work() const { return repo.work(); }
};

TEST(GitMergeTest, UnsafeBranchesStartNoChild) {
  Branches b;
  for (std::string_view branch : {"-x", "a..b", "a:b", "@{-1}", ""}) {
    EXPECT_EQ(merge(b.work(), branch, false).error().message, "invalid branch: " + std::string(branch));
  }
  EXPECT_EQ(merge_preflight(b.work(), "a..b", "dir").error().message, "invalid branch: a..b");
  EXPECT_EQ(merge_preflight(b.work(), "feature", "  ").error().message, "source directory is required");
}

TEST(GitMergeTest, LeadingBlankReachesGitAsGiven) {
  Branches b;
  auto result = merge(b.work(), " feature", false);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git merge failed: ")) << result.error().message;
  EXPECT_NE(result.error().message.find(" feature"), std::string::npos);
}

TEST(GitMergeTest, FourKindsOfResult) {
  Branches b;
  auto ff = merge(b.work(), "feature", false).value();
  EXPECT_EQ(ff, MergeResult(FastForward{b.feature}));
  EXPECT_EQ(merge(b.work(), "feature", false).value(), MergeResult(AlreadyUpToDate{}));

  b.repo.git({"switch", "-q", "-c", "side", b.base});
  b.repo.commit_file("s.txt", "side\n", "side work");
  b.repo.git({"switch", "-q", "main"});
  auto merged = merge(b.work(), "side", true).value();
  EXPECT_EQ(merged, MergeResult(Merged{b.repo.head()}));
  EXPECT_EQ(core::write_json(merged), R"({"kind":"merged","hash":")" + b.repo.head() + "\"}");

  b.repo.git({"switch", "-q", "-c", "clash", b.base});
  b.repo.commit_file("README.md", "clash\n", "clash");
  b.repo.git({"switch", "-q", "main"});
  b.repo.commit_file("README.md", "main\n", "main change");
  EXPECT_EQ(merge(b.work(), "clash", false).value(), MergeResult(Conflicts{}));
  EXPECT_EQ(core::write_json(MergeResult(Conflicts{})), R"({"kind":"conflicts"})");
}

TEST(GitMergeTest, PreflightOutcomes) {
  Branches b;
  auto ff = merge_preflight(b.work(), " feature ", b.work().string()).value();
  EXPECT_EQ(ff.expected_outcome, MergeOutcome::FastForward);
  EXPECT_EQ(ff.source_branch, "feature");
  EXPECT_EQ(ff.source_head, b.feature);
  EXPECT_EQ(ff.destination_head, b.base);
  EXPECT_EQ(ff.destination_branch, "main");
  EXPECT_EQ(ff.commits, 1u);
  EXPECT_TRUE(ff.destination_clean);

  auto same = merge_preflight(b.work(), "main", b.work().string()).value();
  EXPECT_EQ(same.expected_outcome, MergeOutcome::AlreadyIncluded);
  EXPECT_EQ(same.commits, 0u);

  b.repo.commit_file("m.txt", "m\n", "main moves on");
  EXPECT_EQ(merge_preflight(b.work(), "feature", b.work().string())->expected_outcome,
            MergeOutcome::MergeCommit);

  b.repo.git({"switch", "-q", "--orphan", "lonely"});
  b.repo.commit_file("l.txt", "l\n", "lonely root");
  b.repo.git({"switch", "-q", "main"});
  EXPECT_EQ(merge_preflight(b.work(), "lonely", b.work().string())->expected_outcome,
            MergeOutcome::UnrelatedHistories);

  EXPECT_EQ(merge_preflight(b.work(), "nope", b.work().string()).error().message,
            "branch nope does not resolve in " + b.work().string());
}

TEST(GitMergeTest, PreflightLooksAtBothWorkingDirectories) {
  Branches b;
  fs::path source = b.repo.root() / "feature-wt";
  b.repo.git({"worktree", "add", "-q", source.string(), "feature"});
  tavrin::testing::write_file(source / "untracked.txt", "u");
  tavrin::testing::write_file(b.work() / "untracked-here.txt", "u");

  auto preflight = merge_preflight(b.work(), "feature", source.string()).value();
  EXPECT_TRUE(preflight.destination_clean);
  EXPECT_EQ(preflight.source_dirty_files, 1u);
  EXPECT_EQ(preflight.source_checked_out_branch, "feature");
  EXPECT_EQ(preflight.source_path, source.string());
  EXPECT_FALSE(preflight.source_state.has_value());
  auto json = core::write_json(preflight);
  EXPECT_TRUE(json.starts_with(R"({"source_branch":"feature","source_path":)")) << json;
  EXPECT_TRUE(json.ends_with(R"("destination_clean":true,"expected_outcome":"fast_forward","commits":1})"))
      << json;

  b.repo.write("README.md", "dirty\n");
  EXPECT_FALSE(merge_preflight(b.work(), "feature", source.string())->destination_clean);
}

TEST(GitMergeTest, LocalMergeArgumentChecks) {
  Branches b;
  EXPECT_EQ(merge_local(b.work(), " ", "main", b.base, b.feature).error().message, "invalid branch:  ");
  EXPECT_EQ(merge_local(b.work(), "feature", "a..b", b.base, b.feature).error().message,
            "invalid destination branch: a..b");
  EXPECT_EQ(merge_local(b.work(), "feature", "main", b.base, "abc").error().message,
            "invalid expected source SHA: abc");
}

TEST(GitMergeTest, LocalMergeRejectsWhatChangedSinceTheCheck) {
  Branches b;
  auto rejected_with = [](const MergeLocalResult& result) {
    const auto* r = std::get_if<MergeRejected>(&result);
    return r ? *r : MergeRejected{MergeRejectCode::BadRef, "<not rejected>"};
  };
  std::string upper = b.feature;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(rejected_with(merge_local(b.work(), "feature", "main", b.base, upper).value()),
            (MergeRejected{MergeRejectCode::BranchMoved,
                           "the source branch moved since the merge check; re-run it"}));
  EXPECT_EQ(rejected_with(merge_local(b.work(), "feature", "", b.base, b.feature).value()),
            (MergeRejected{MergeRejectCode::BranchMoved,
                           "the merge check did not observe an attached destination branch; re-run it"}));
  EXPECT_EQ(rejected_with(merge_local(b.work(), "feature", "other", b.base, b.feature).value()).message,
            "the destination branch changed from other to main since the merge check; re-run it");
  EXPECT_EQ(rejected_with(merge_local(b.work(), "feature", "main", b.feature, b.feature).value()).code,
            MergeRejectCode::HeadMoved);

  b.repo.write("README.md", "dirty\n");
  auto dirty = merge_local(b.work(), "feature", "main", b.base, b.feature).value();
  EXPECT_EQ(rejected_with(dirty).code, MergeRejectCode::DirtyDestination);
  EXPECT_EQ(core::write_json(dirty),
            R"({"kind":"rejected","code":"dirty_destination","message":")" + b.work().string() +
                R"( has uncommitted changes; commit or stash them before merging"})");
  b.repo.git({"checkout", "--", "README.md"});

  b.repo.git({"switch", "-q", "--detach"});
  EXPECT_EQ(rejected_with(merge_local(b.work(), "feature", "main", b.base, b.feature).value()).message,
            "the destination worktree is detached; check out the reviewed branch and re-run the merge check");
}

TEST(GitMergeTest, LocalMergeRefusedMidRebase) {
  Branches b;
  b.repo.git({"switch", "-q", "-c", "clash", b.base});
  b.repo.commit_file("README.md", "clash\n", "clash");
  b.repo.git({"switch", "-q", "main"});
  b.repo.commit_file("README.md", "main\n", "main change");
  std::string head = b.repo.head();
  ASSERT_NE(tavrin::testing::run_git(b.work(), {"rebase", "clash"}).code, 0);
  auto result = merge_local(b.work(), "feature", "main", head, b.feature).value();
  EXPECT_EQ(
      std::get<MergeRejected>(result),
      (MergeRejected{MergeRejectCode::OperationInProgress,
                     b.work().string() + " is rebasing; finish or abort that operation before merging"}));
}

TEST(GitMergeTest, LocalMergeMergesTheReviewedCommitWithItsMessage) {
  Branches b;
  b.repo.commit_file("m.txt", "m\n", "main moves on");
  std::string head = b.repo.head();
  tavrin::testing::write_file(b.work() / "untracked.txt", "u");
  auto result = merge_local(b.work(), " feature ", " main ", head, b.feature).value();
  EXPECT_EQ(result, MergeLocalResult(Merged{b.repo.head()}));
  EXPECT_EQ(tavrin::testing::trimmed(b.repo.git({"log", "-1", "--format=%s"})),
            "Merge branch 'feature' into main");
}

TEST(GitMergeTest, MergeLockIsSharedThroughASymbolicLink) {
  Branches b;
  fs::path link = b.repo.root() / "link";
  fs::create_directory_symlink(b.work(), link);
  EXPECT_EQ(merge_lock(b.work()), merge_lock(link));
  EXPECT_NE(merge_lock(b.work()), merge_lock(b.repo.root()));
}

}  // namespace
}  // namespace tavrin::engine::git
