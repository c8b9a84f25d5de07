#include "engine/git/worktrees/pr_head.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "engine/git/repository.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;

// A repository whose origin carries pull-request heads pushed from a second clone.
struct Forge {
  TestRepo repo = TestRepo::with_origin();
  fs::path contributor = repo.clone_origin("contributor");
  std::shared_ptr<FetchGate> gate = FetchGate::create();

  std::string publish(std::string_view ref, std::string_view file, bool rewrite = false) {
    if (rewrite) tavrin::testing::git(contributor, {"reset", "-q", "--hard", "origin/main"});
    tavrin::testing::write_file(contributor / file, std::string(file) + "\n");
    tavrin::testing::git(contributor, {"add", "."});
    tavrin::testing::git(contributor, {"commit", "-q", "-m", std::string(file)});
    tavrin::testing::git(contributor, {"push", "-q", "-f", "origin", "HEAD:" + std::string(ref)});
    return tavrin::testing::trimmed(tavrin::testing::git(contributor, {"rev-parse", "HEAD"}));
  }
  PrWorktreeRequest request(std::uint64_t number, std::string branch, std::string path) const {
    PrWorktreeRequest r;
    r.repo_path = repo.work().string();
    r.worktree_path = std::move(path);
    r.branch = std::move(branch);
    r.remote = "origin";
    r.number = number;
    r.pr_url = "  https://forge.invalid/pr/" + std::to_string(number) + "  ";
    return r;
  }
};

TEST(GitPrHeadTest, FetchesGitHubAndGitLabHeadsIntoPrivateRefs) {
  Forge f;
  std::string head = f.publish("refs/pull/42/head", "a.txt");
  auto fetched = pr_fetch_head(f.repo.work(), " origin ", 42, false, f.gate).value();
  EXPECT_EQ(fetched, (FetchedPrHead{"refs/tavrin/pr/42", head}));
  EXPECT_EQ(core::write_json(fetched), R"({"local_ref":"refs/tavrin/pr/42","head_sha":")" + head + "\"}");
  EXPECT_EQ(f.repo.git({"tag", "--list"}), "");
  auto entry = f.gate->entry(repository_identity_path(f.repo.work()));
  EXPECT_EQ(entry->active, 0u);
  EXPECT_FALSE(entry->last_success.has_value());

  // A force-push on the forge moves the private ref on the next fetch.
  std::string rewritten = f.publish("refs/pull/42/head", "b.txt", true);
  EXPECT_EQ(pr_fetch_head(f.repo.work(), "origin", 42, false, f.gate)->head_sha, rewritten);

  std::string mr = f.publish("refs/merge-requests/7/head", "c.txt");
  EXPECT_EQ(pr_fetch_head(f.repo.work(), "origin", 7, true, f.gate)->head_sha, mr);

  EXPECT_EQ(pr_fetch_head(f.repo.work(), "a..b", 1, false, f.gate).error().message,
            "invalid remote: \"a..b\"");
  EXPECT_EQ(pr_fetch_head(f.repo.work(), "nope", 1, false, f.gate).error().message,
            "unknown remote: \"nope\"");
  EXPECT_TRUE(pr_fetch_head(f.repo.work(), "origin", 99, false, f.gate)
                  .error()
                  .message.starts_with("git fetch failed: "));
}

TEST(GitPrHeadTest, RevParseCommit) {
  TestRepo repo = TestRepo::with_commit();
  EXPECT_EQ(rev_parse_commit(repo.work(), "HEAD").value(), repo.head());
  EXPECT_EQ(rev_parse_commit(repo.work(), "refs/heads/nope").value(), std::nullopt);
  EXPECT_EQ(rev_parse_commit(repo.work(), "a..b").error().message, "invalid ref: \"a..b\"");
  auto outside = rev_parse_commit(repo.root(), "HEAD");
  EXPECT_TRUE(outside.error().message.starts_with("git rev-parse failed for \"HEAD\": "))
      << outside.error().message;
}

TEST(GitPrHeadTest, ArgumentChecksComeFirst) {
  Forge f;
  auto check = [&](PrWorktreeRequest r) { return worktree_add_from_pr(r, f.gate).error().message; };
  auto base = f.request(5, "pr-5", (f.repo.root() / "wt").string());
  auto r = base;
  r.number = 0;
  EXPECT_EQ(check(r), "pull request number must be positive");
  r = base;
  r.worktree_path = "  ";
  EXPECT_EQ(check(r), "worktree path is empty");
  r = base;
  r.branch = " ";
  EXPECT_EQ(check(r), "branch name is empty");
  r = base;
  r.branch = "-x";
  EXPECT_EQ(check(r), "invalid branch name: \"-x\"");
  r = base;
  r.base_branch = "a..b";
  EXPECT_EQ(check(r), "invalid base_branch: \"a..b\"");
  r = base;
  r.pr_url = "ftp://x";
  EXPECT_EQ(check(r), "invalid pr_url: \"ftp://x\"");
}

TEST(GitPrHeadTest, WorktreeFromAPullRequestIsCreatedThenReused) {
  Forge f;
  std::string head = f.publish("refs/pull/7/head", "seven.txt");
  fs::path path = f.repo.root() / "pr-7";
  auto request = f.request(7, "review-7", path.string());

  auto created = worktree_add_from_pr(request, f.gate).value();
  EXPECT_EQ(created.path, path.string());
  EXPECT_EQ(created.branch, "review-7");
  EXPECT_EQ(created.head, head);
  EXPECT_EQ(created.pr_number, 7u);
  EXPECT_EQ(created.pr_url, "https://forge.invalid/pr/7");
  EXPECT_EQ(created.base_ref, "refs/tavrin/pr/7");
  EXPECT_EQ(read_worktree_sidecar_for_repo(f.repo.work()).at("review-7").pr_number, 7u);

  auto again = worktree_add_from_pr(request, f.gate).value();
  EXPECT_EQ(again.path, created.path);
  EXPECT_EQ(again.pr_number, 7u);

  auto other = f.request(8, "review-7", (f.repo.root() / "pr-8").string());
  EXPECT_EQ(worktree_add_from_pr(other, f.gate).error().message,
            "worktree path and branch are already linked to pull request 7; requested pull request 8");
}

TEST(GitPrHeadTest, ExistingBranchAtTheHeadIsUsedAsItIs) {
  Forge f;
  std::string head = f.publish("refs/pull/3/head", "three.txt");
  f.repo.git({"fetch", "-q", "origin", "refs/pull/3/head"});
  f.repo.git({"branch", "ready", head});
  auto made = worktree_add_from_pr(f.request(3, "ready", (f.repo.root() / "pr-3").string()), f.gate).value();
  EXPECT_EQ(made.head, head);
  EXPECT_EQ(made.branch, "ready");
}

TEST(GitPrHeadTest, WorktreeAtThePathOnTheBranchButAnotherHeadIsRefused) {
  Forge f;
  f.publish("refs/pull/4/head", "four.txt");
  fs::path path = f.repo.root() / "pr-4";
  f.repo.git({"worktree", "add", "-q", "-b", "mine", path.string()});
  auto result = worktree_add_from_pr(f.request(4, "mine", path.string()), f.gate);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "a worktree already exists at " + path.string() +
                                        " on branch mine and is not linked to pull request 4");
  // After a fetch the private ref exists, and the heads differ.
  ASSERT_TRUE(fetch_pr_head(f.repo.work(), "origin", 4, false, f.gate).has_value());
  EXPECT_EQ(
      worktree_add_from_pr(f.request(4, "mine", path.string()), f.gate).error().message,
      "a worktree already exists at " + path.string() + " on branch mine and does not match pull request 4");
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees
