#include "engine/git/worktrees/pr_worktree.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/git/worktrees/pr_head.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

PrWorktreeRequest request_for(const TestRepo& repo, std::string branch, std::uint64_t number) {
  return PrWorktreeRequest{.repo_path = repo.work().string(),
                           .worktree_path = (repo.root() / branch).string(),
                           .branch = branch,
                           .number = number};
}

git::worktrees::WorktreeMetaMap rows(const TestRepo& repo) {
  return git::worktrees::read_worktree_sidecar(repo.work() / ".git");
}

TEST(PrWorktreeTest, TheForgeIsAskedFirstAndItsFailureStopsEverything) {
  TestRepo repo = TestRepo::with_commit();
  int host_calls = 0;
  auto refuse = [](const std::string&, std::uint64_t number) -> Result<PrFetchTarget, PrForgeError> {
    EXPECT_EQ(number, 0u);
    return unexpected(PrForgeError{"parse", "pull request number must be positive"});
  };
  auto host = [&](const PrWorktreeRequest&) -> Result<core::JsonValue, std::string> {
    ++host_calls;
    return core::JsonValue();
  };
  auto refused = add_pr_worktree(request_for(repo, "pr", 0), refuse, host);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<PrForgeError>(refused.error()).message, "pull request number must be positive");
  EXPECT_EQ(host_calls, 0);

  PrWorktreeRequest seen;
  auto resolve = [](const std::string& repo_path, std::uint64_t) -> Result<PrFetchTarget, PrForgeError> {
    EXPECT_FALSE(repo_path.empty());
    return PrFetchTarget{"upstream", true};
  };
  auto answer = [&](const PrWorktreeRequest& r) -> Result<core::JsonValue, std::string> {
    seen = r;
    return core::JsonValue(nlohmann::json{{"path", r.worktree_path}});
  };
  PrWorktreeRequest request = request_for(repo, "pr", 5);
  request.force = true;
  auto added = add_pr_worktree(request, resolve, answer);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ((**added)["path"], request.worktree_path);
  EXPECT_EQ(seen.remote, "upstream");
  EXPECT_TRUE(seen.gitlab);
  EXPECT_TRUE(seen.force);

  auto failed =
      add_pr_worktree(request, resolve, [](const PrWorktreeRequest&) -> Result<core::JsonValue, std::string> {
        return unexpected(std::string("fatal: nope"));
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(std::get<std::string>(failed.error()), "fatal: nope");
}

TEST(PrWorktreeTest, BaseRefComesFromTheBaseBranchTheEntryOrTheTrackingRef) {
  TestRepo repo = TestRepo::with_commit();
  git::worktrees::WorktreeInfo fresh;
  fresh.path = "/x";
  fresh.branch = "pr-42";

  auto recorded = record_pr_worktree_meta(request_for(repo, "pr-42", 42), fresh);
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
  EXPECT_EQ(recorded->base_ref, "refs/tavrin/pr/42");
  EXPECT_EQ(recorded->pr_number, 42u);
  EXPECT_EQ(recorded->pr_url, std::nullopt);
  EXPECT_EQ(rows(repo).at("pr-42"),
            (git::worktrees::WorktreeMetaEntry{"refs/tavrin/pr/42", 42, std::nullopt}));

  // A reused worktree keeps its own base ref; blank base branches count as absent.
  git::worktrees::WorktreeInfo reused = fresh;
  reused.base_ref = "origin/main";
  PrWorktreeRequest blank = request_for(repo, "pr-42", 42);
  blank.base_branch = "   ";
  blank.pr_url = " https://forge/pr/42 ";
  recorded = record_pr_worktree_meta(blank, reused);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->base_ref, "origin/main");
  EXPECT_EQ(recorded->pr_url, "https://forge/pr/42");
  EXPECT_EQ(rows(repo).at("pr-42"),
            (git::worktrees::WorktreeMetaEntry{"origin/main", 42, "https://forge/pr/42"}));

  PrWorktreeRequest with_base = request_for(repo, "pr-42", 42);
  with_base.base_branch = " develop ";
  with_base.pr_url = "";
  recorded = record_pr_worktree_meta(with_base, reused);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->base_ref, "develop");
  EXPECT_EQ(rows(repo).at("pr-42"), (git::worktrees::WorktreeMetaEntry{"develop", 42, "https://forge/pr/42"}))
      << "an empty URL leaves the stored one";
}

TEST(PrWorktreeTest, AnEmptyEntryBaseRefIsKeptButNotStored) {
  TestRepo repo = TestRepo::with_commit();
  ASSERT_TRUE(git::worktrees::write_worktree_sidecar(
      repo.work() / ".git", git::worktrees::SidecarFile{1, {{"b", {"kept", std::nullopt, "https://old"}}}}));
  git::worktrees::WorktreeInfo entry;
  entry.branch = "b";
  entry.base_ref = "";
  auto recorded = record_pr_worktree_meta(request_for(repo, "b", 3), entry);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->base_ref, "");
  EXPECT_EQ(recorded->pr_url, std::nullopt) << "the entry's own URL";
  EXPECT_EQ(rows(repo).at("b"), (git::worktrees::WorktreeMetaEntry{"kept", 3, "https://old"}));
}

TEST(PrWorktreeTest, RecordingOutsideARepositoryFails) {
  TempDir dir;
  PrWorktreeRequest request{.repo_path = dir.path().string(), .branch = "b", .number = 1};
  auto recorded = record_pr_worktree_meta(request, git::worktrees::WorktreeInfo{});
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().message, "could not resolve git common dir");
}

TEST(PrWorktreeTest, DeletingTrackingRefs) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"update-ref", pr_tracking_ref(7), "HEAD"});
  ASSERT_TRUE(delete_git_ref(repo.work(), pr_tracking_ref(7)).has_value());
  EXPECT_EQ(tavrin::testing::run_git(repo.work(), {"rev-parse", "--verify", "-q", "refs/tavrin/pr/7"}).code,
            1);
  EXPECT_TRUE(delete_git_ref(repo.work(), pr_tracking_ref(7)).has_value())
      << "git deletes a missing ref quietly";

  // Someone else holds the ref's lock.
  repo.git({"update-ref", pr_tracking_ref(9), "HEAD"});
  tavrin::testing::write_file(repo.work() / ".git" / "refs" / "tavrin" / "pr" / "9.lock", "");
  auto locked = delete_git_ref(repo.work(), pr_tracking_ref(9));
  ASSERT_FALSE(locked.has_value());
  EXPECT_TRUE(locked.error().message.starts_with("git update-ref failed for refs/tavrin/pr/9: error: "))
      << locked.error().message;
  EXPECT_FALSE(locked.error().message.ends_with("\n"));

  TempDir bin;
  tavrin::testing::write_script(bin / "git", "exit 3\n");
  ScopedEnv path("PATH", bin.path().string());
  auto silent = delete_git_ref(repo.work(), pr_tracking_ref(1));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().message, "git update-ref failed for refs/tavrin/pr/1: ");

  ScopedEnv nothing("PATH", (bin / "none").string());
  auto unstartable = delete_git_ref(repo.work(), pr_tracking_ref(1));
  ASSERT_FALSE(unstartable.has_value());
  EXPECT_TRUE(unstartable.error().message.starts_with("git update-ref failed for refs/tavrin/pr/1: "));
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees

namespace tavrin::engine::git::worktrees {
namespace {

// A worktree found at the path on the branch keeps the base ref it was made
// from; only a fresh one takes the tracking ref.
TEST(PrWorktreeTest, AReusedPullRequestWorktreeKeepsItsOwnBaseRef) {
  TestRepo repo = TestRepo::with_origin();
  const fs::path contributor = repo.clone_origin("contributor");
  tavrin::testing::write_file(contributor / "pr.txt", "pull request\n");
  tavrin::testing::git(contributor, {"add", "pr.txt"});
  tavrin::testing::git(contributor, {"commit", "-q", "-m", "pr"});
  const std::string head = tavrin::testing::trimmed(tavrin::testing::git(contributor, {"rev-parse", "HEAD"}));
  tavrin::testing::git(contributor, {"push", "-q", "origin", "HEAD:refs/pull/42/head"});
  ASSERT_TRUE(
      git::worktrees::fetch_pr_head(repo.work(), "origin", 42, false, FetchGate::create()).has_value());

  const fs::path path = repo.root() / "mine";
  repo.git({"worktree", "add", "-q", "-b", "mine", path.string(), head});
  ASSERT_TRUE(git::worktrees::set_worktree_meta(repo.work(), "mine", "origin/main").has_value());
  PrWorktreeRequest request = request_for(repo, "mine", 42);
  request.worktree_path = path.string();
  request.remote = "origin";

  auto reused = git::worktrees::worktree_add_from_pr(request, FetchGate::create());
  ASSERT_TRUE(reused.has_value()) << reused.error().message;
  EXPECT_EQ(reused->path, path.string());
  EXPECT_EQ(reused->base_ref, "origin/main");
  EXPECT_EQ(rows(repo).at("mine"), (git::worktrees::WorktreeMetaEntry{"origin/main", 42, std::nullopt}));
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees
