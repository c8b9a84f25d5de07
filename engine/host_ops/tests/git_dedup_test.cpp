#include "engine/host_ops/git_dedup.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/git/command.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::host_ops {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

TEST(GitDedupTest, JoinedSubtypes) {
  for (std::string_view s : {"request_git_status", "git_branches", "git_branches_all", "git_stash_list",
                             "git_remote_list", "git_worktree_list"}) {
    EXPECT_TRUE(is_joined_subtype(s)) << s;
  }
  EXPECT_TRUE(is_joined_subtype("git_pr_status"));
  EXPECT_TRUE(is_joined_subtype("git_pr_status", false));
  EXPECT_FALSE(is_joined_subtype("git_pr_status", true));
  EXPECT_FALSE(is_joined_subtype("git_pull"));
  EXPECT_EQ(DedupFailure{DedupFailure::Kind::Lagged}.display(), "dedup leader unavailable: dedup_lagged");
}

// Identical reads of a slow remote, 100 ms apart, run git once and share its reply.
TEST(GitDedupTest, ConcurrentIdenticalReadsRunGitOnce) {
  TestRepo repo = TestRepo::with_origin();
  fs::path calls = repo.root() / "calls";
  tavrin::testing::write_script(
      repo.root() / "slow-upload-pack",
      "echo call >> '" + calls.string() + "'\nsleep 0.5\nexec git upload-pack \"$@\"\n");
  repo.git({"config", "remote.origin.uploadpack", (repo.root() / "slow-upload-pack").string()});

  GitDedup dedup;
  auto remote_read = [&]() -> DedupReply {
    auto output = git::git_command().current_dir(repo.work()).args({"ls-remote", "origin"}).output();
    if (!output || !output->success()) return unexpected(std::string("git ls-remote failed"));
    return nlohmann::json(output->stdout_text());
  };
  const std::string dir = repo.work().string();
  auto first = std::async(std::launch::async, [&] { return dedup.run("git_remote_list", dir, remote_read); });
  std::this_thread::sleep_for(100ms);
  auto second =
      std::async(std::launch::async, [&] { return dedup.run("git_remote_list", dir, remote_read); });
  DedupReply a = first.get(), b = second.get();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, b);
  EXPECT_NE(a->get<std::string>().find("refs/heads/main"), std::string::npos);
  EXPECT_EQ(tavrin::testing::read_file(calls), "call\n");

  // Once published, the next request leads again.
  auto third = dedup.run("git_remote_list", dir, remote_read);
  EXPECT_EQ(third, a);
  EXPECT_EQ(tavrin::testing::read_file(calls), "call\ncall\n");
}

TEST(GitDedupTest, FollowersGetTheLeadersErrorAndKeysAreTakenAsGiven) {
  GitDedup dedup;
  std::atomic<int> runs{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto failing = [&]() -> DedupReply {
    ++runs;
    gate.wait();
    return unexpected(std::string("git status failed: boom"));
  };
  auto leader =
      std::async(std::launch::async, [&] { return dedup.run("request_git_status", "/r", failing); });
  while (runs == 0) std::this_thread::sleep_for(1ms);
  auto follower = dedup.join_or_lead("request_git_status", "/r");
  ASSERT_TRUE(follower.has_value());
  EXPECT_FALSE(dedup.join_or_lead("request_git_status", "/r/").has_value());  // another spelling leads itself
  EXPECT_FALSE(dedup.join_or_lead("git_branches", "/r").has_value());         // another subtype too
  release.set_value();
  EXPECT_EQ(leader.get(), DedupReply(unexpected(std::string("git status failed: boom"))));
  auto copy = dedup.await_leader(*follower);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, DedupReply(unexpected(std::string("git status failed: boom"))));
  EXPECT_EQ(runs, 1);
}

TEST(GitDedupTest, FollowerOfASilentLeaderTimesOut) {
  GitDedup::Options options;
  options.follower_wait = 200ms;
  GitDedup dedup(options);
  ASSERT_FALSE(dedup.join_or_lead("git_branches", "/r").has_value());
  auto start = std::chrono::steady_clock::now();
  auto reply = dedup.run("git_branches", "/r", [] { return DedupReply(nlohmann::json("never")); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(reply, DedupReply(unexpected(std::string("dedup leader unavailable: dedup_timeout"))));
}

TEST(GitDedupTest, AnOldLeaderIsReplacedAndItsFollowersLearnIt) {
  auto now = std::chrono::steady_clock::now();
  GitDedup::Options options;
  options.now = [&] { return now; };
  GitDedup dedup(options);
  ASSERT_FALSE(dedup.join_or_lead("git_branches", "/r").has_value());
  now += 29'999ms;
  auto follower = dedup.join_or_lead("git_branches", "/r");
  ASSERT_TRUE(follower.has_value());
  now += 1ms;  // 30 seconds after the leader started
  EXPECT_FALSE(dedup.join_or_lead("git_branches", "/r").has_value());
  auto dropped = dedup.await_leader(*follower);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().kind, DedupFailure::Kind::LeaderDropped);

  // The first leader publishing late removes the newer entry and answers its followers.
  auto newer_follower = dedup.join_or_lead("git_branches", "/r");
  ASSERT_TRUE(newer_follower.has_value());
  dedup.publish("git_branches", "/r", nlohmann::json("late"));
  EXPECT_EQ(dedup.await_leader(*newer_follower).value(), DedupReply(nlohmann::json("late")));
  dedup.publish("git_branches", "/r", nlohmann::json("nobody hears this"));
  EXPECT_FALSE(dedup.join_or_lead("git_branches", "/r").has_value());
}

TEST(GitDedupTest, LiveWorktreeCheck) {
  TestRepo repo = TestRepo::with_commit();
  fs::path linked = repo.root() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  fs::create_directories(repo.work() / "sub");
  fs::create_directory_symlink(linked, repo.root() / "alias");

  EXPECT_TRUE(verify_live_worktree(repo.work()).has_value());
  EXPECT_TRUE(verify_live_worktree(linked).has_value());
  EXPECT_TRUE(verify_live_worktree(repo.root() / "alias").has_value());
  EXPECT_EQ(verify_live_worktree(repo.work() / "sub").error().message,
            "working_dir is not in the live Git worktree inventory");
  EXPECT_EQ(verify_live_worktree(repo.root() / "missing").error().message,
            "working_dir is not an accessible git worktree");
  TempDir outside;
  EXPECT_EQ(verify_live_worktree(outside.path()).error().message,
            "working_dir is not in the live Git worktree inventory");
}

}  // namespace
}  // namespace tavrin::engine::host_ops
