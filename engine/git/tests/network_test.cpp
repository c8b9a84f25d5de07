#include "engine/git/network.hpp"

#include <signal.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "engine/git/repository.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

// Gone or dead: a killed process whose parent died waits as a zombie until
// the system's init reaps it.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::string stat = tavrin::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A repository whose origin has one commit more than it has fetched, and
// whose upload-pack sleeps while a marker file exists: a slow remote over a
// local path.
struct SlowOrigin {
  TestRepo repo = TestRepo::with_origin();
  fs::path marker = repo.root() / "slow";
  fs::path pids = repo.root() / "pids";
  std::shared_ptr<FetchGate> gate = FetchGate::create();

  SlowOrigin() {
    fs::path other = repo.clone_origin("other");
    tavrin::testing::write_file(other / "new.txt", "new\n");
    tavrin::testing::git(other, {"add", "new.txt"});
    tavrin::testing::git(other, {"commit", "-q", "-m", "new on origin"});
    tavrin::testing::git(other, {"push", "-q"});
    tavrin::testing::write_script(repo.root() / "slow-upload-pack", "if [ -f '" + marker.string() +
                                                                        "' ]; then\n"
                                                                        "  sleep 30 &\n"
                                                                        "  echo $! >> '" +
                                                                        pids.string() +
                                                                        "'\n"
                                                                        "  wait\n"
                                                                        "fi\n"
                                                                        "exec git upload-pack \"$@\"\n");
    repo.git({"config", "remote.origin.uploadpack", (repo.root() / "slow-upload-pack").string()});
    tavrin::testing::write_file(marker, "");
  }
  fs::path key() const { return repository_identity_path(repo.work()); }
  std::string origin_main() const { return tavrin::testing::trimmed(repo.git({"rev-parse", "origin/main"})); }
  pid_t sleeper() const {
    std::string text = tavrin::testing::read_file(pids);
    return text.empty() ? 0 : std::stoi(text);
  }
};

TEST(GitFetchTest, PlainFetchRecordsItsOutcomeNamedFetchDoesNot) {
  SlowOrigin slow;
  fs::remove(slow.marker);
  std::string before = slow.origin_main();
  ASSERT_TRUE(fetch(slow.repo.work(), "origin", true, false, slow.gate).has_value());
  EXPECT_NE(slow.origin_main(), before);
  EXPECT_FALSE(slow.gate->entry(slow.key())->last_success.has_value());

  ASSERT_TRUE(fetch(slow.repo.work(), std::nullopt, false, false, slow.gate).has_value());
  EXPECT_TRUE(slow.gate->entry(slow.key())->last_success.has_value());

  auto unknown = fetch(slow.repo.work(), "nope", false, false, slow.gate);
  EXPECT_EQ(unknown.error().message, "unknown remote: \"nope\"");
}

TEST(GitFetchTest, FailedPlainFetchBacksOff) {
  TestRepo repo = TestRepo::with_origin();
  fs::remove_all(repo.origin());
  auto gate = FetchGate::create();
  auto result = fetch(repo.work(), std::nullopt, false, false, gate);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git fetch failed: fatal: ")) << result.error().message;
  auto entry = gate->entry(repository_identity_path(repo.work()));
  EXPECT_EQ(entry->consecutive_failures, 1u);
  auto skip = background_fetch(repo.work(), std::nullopt, false, false, gate);
  ASSERT_TRUE(skip.has_value());
  EXPECT_EQ(skip->skipped, FetchSkipReason::Backoff);
  EXPECT_GT(*skip->retry_after_ms, 119'000u);
  EXPECT_LE(*skip->retry_after_ms, 120'000u);
}

TEST(GitFetchTest, SshRefusalBacksOffForHalfAnHour) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"remote", "add", "origin", "ssh://git@example.invalid/repo.git"});
  tavrin::testing::write_script(repo.root() / "fake-ssh",
                                "echo 'git@example.invalid: Permission denied (publickey).' >&2\nexit 255\n");
  ScopedEnv ssh("GIT_SSH_COMMAND", (repo.root() / "fake-ssh").string());
  auto gate = FetchGate::create();
  auto result = background_fetch(repo.work(), std::nullopt, false, false, gate);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("Permission denied (publickey)"), std::string::npos);
  auto skip = background_fetch(repo.work(), std::nullopt, false, false, gate).value();
  EXPECT_EQ(skip.skipped, FetchSkipReason::Backoff);
  EXPECT_GT(*skip.retry_after_ms, 1'790'000u);
}

TEST(GitFetchTest, BackgroundFetchSucceedsThenIsRecent) {
  SlowOrigin slow;
  fs::remove(slow.marker);
  auto first = background_fetch(slow.repo.work(), std::nullopt, false, false, slow.gate);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, (BackgroundFetchOutcome{true, std::nullopt, std::nullopt}));
  nlohmann::ordered_json json = core::to_ordered_json(*first);
  EXPECT_EQ(json.dump(), R"({"fetched":true})");

  auto second = background_fetch(slow.repo.work(), std::nullopt, false, false, slow.gate).value();
  EXPECT_EQ(second.skipped, FetchSkipReason::Recent);
  EXPECT_GT(*second.retry_after_ms, 110'000u);
  json = core::to_ordered_json(second);
  EXPECT_EQ(json["skipped"], "recent");
}

TEST(GitFetchTest, BackgroundFetchYieldsToAnExplicitOperation) {
  SlowOrigin slow;
  auto background = std::async(std::launch::async, [&] {
    return background_fetch(slow.repo.work(), std::nullopt, false, false, slow.gate);
  });
  // Wait until the slow remote is sleeping inside the background fetch.
  for (int i = 0; i < 250 && slow.sleeper() == 0; ++i) std::this_thread::sleep_for(20ms);
  pid_t sleeper = slow.sleeper();
  ASSERT_NE(sleeper, 0);
  auto in_flight = background_fetch(slow.repo.work(), std::nullopt, false, false, slow.gate).value();
  EXPECT_EQ(in_flight, (BackgroundFetchOutcome{false, FetchSkipReason::InFlight, std::nullopt}));

  fs::remove(slow.marker);
  auto start = std::chrono::steady_clock::now();
  auto explicit_fetch = fetch(slow.repo.work(), std::nullopt, false, false, slow.gate);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(explicit_fetch.has_value()) << explicit_fetch.error().message;

  auto yielded = background.get();
  ASSERT_TRUE(yielded.has_value()) << yielded.error().message;
  EXPECT_EQ(*yielded, (BackgroundFetchOutcome{false, FetchSkipReason::InFlight, std::nullopt}));
  EXPECT_TRUE(process_gone(sleeper)) << "the whole process group of the background fetch must be gone";
  auto entry = slow.gate->entry(slow.key());
  EXPECT_EQ(entry->active, 0u);
  EXPECT_EQ(entry->consecutive_failures, 0u);
  EXPECT_TRUE(entry->last_success.has_value());
}

TEST(GitFetchTest, BackgroundFetchTimesOut) {
  SlowOrigin slow;
  BackgroundFetchLimits limits;
  limits.run_limit = 1s;
  auto start = std::chrono::steady_clock::now();
  auto result = background_fetch(slow.repo.work(), std::nullopt, false, false, slow.gate, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "git fetch timed out after 1s");
  EXPECT_TRUE(process_gone(slow.sleeper()));
  EXPECT_EQ(slow.gate->entry(slow.key())->consecutive_failures, 1u);
}

TEST(GitFetchTest, ChildIgnoringTerminationIsKilledAfterTheGrace) {
  TestRepo repo = TestRepo::with_origin();
  TempDir bin;
  // A stand-in git whose fetch ignores SIGTERM; everything else fails fast.
  tavrin::testing::write_script(bin / "git",
                                "case \"$*\" in *fetch*) trap '' TERM; sleep 30;; esac\nexit 1\n");
  ScopedEnv path("PATH", bin.path().string() + ":" + ::getenv("PATH"));
  BackgroundFetchLimits limits;
  limits.run_limit = 500ms;
  limits.stop_grace = 300ms;
  log::ScopedCapture capture;
  auto result = background_fetch(repo.work(), std::nullopt, false, false, FetchGate::create(), limits);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "git fetch timed out after 500ms");
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "was killed after its stop grace; a stale lockfile is possible"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, repo.work().string()));
}

// ---- push ------------------------------------------------------------------------

struct PushRepo {
  TestRepo repo = TestRepo::with_origin();
  std::shared_ptr<FetchGate> gate = FetchGate::create();
  std::string origin_main() const {
    return tavrin::testing::trimmed(tavrin::testing::git(repo.origin(), {"rev-parse", "main"}));
  }
};

TEST(GitPushTest, PlainPush) {
  PushRepo p;
  p.repo.commit_file("a.txt", "a\n", "a");
  ASSERT_TRUE(push(p.repo.work(), false, "not checked without force", p.gate).has_value());
  EXPECT_EQ(p.origin_main(), p.repo.head());
}

TEST(GitPushTest, ExpectedCommitIsCheckedFirst) {
  TempDir nowhere;
  auto gate = FetchGate::create();
  for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(40, 'g')}) {
    EXPECT_EQ(push(nowhere.path(), true, bad, gate).error().message,
              "invalid ref: force_with_lease_expected_sha must be a full 40- or 64-character hex commit id");
  }
}

TEST(GitPushTest, LeaseWithExpectedCommit) {
  PushRepo p;
  std::string pushed = p.repo.head();
  p.repo.git({"commit", "-q", "--amend", "-m", "rewritten"});

  std::string stale(40, '0');
  auto refused = push(p.repo.work(), true, stale, p.gate);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("git push failed: ")) << refused.error().message;
  EXPECT_NE(refused.error().message.find("stale info"), std::string::npos) << refused.error().message;
  EXPECT_EQ(p.origin_main(), pushed);

  std::string upper = pushed;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  ASSERT_TRUE(push(p.repo.work(), true, "  " + upper + " ", p.gate).has_value());
  EXPECT_EQ(p.origin_main(), p.repo.head());
}

TEST(GitPushTest, LeaseWithoutExpectedCommitNamesTheIntegratedTip) {
  PushRepo p;
  p.repo.git({"commit", "-q", "--amend", "-m", "rewritten"});
  ASSERT_TRUE(push(p.repo.work(), true, std::nullopt, p.gate).has_value());
  EXPECT_EQ(p.origin_main(), p.repo.head());
}

TEST(GitPushTest, LeaseRefusesATipOnlyAFetchBroughtIn) {
  PushRepo p;
  fs::path other = p.repo.clone_origin("other");
  tavrin::testing::write_file(other / "theirs.txt", "theirs\n");
  tavrin::testing::git(other, {"add", "theirs.txt"});
  tavrin::testing::git(other, {"commit", "-q", "-m", "their work"});
  tavrin::testing::git(other, {"push", "-q"});
  std::string theirs = p.origin_main();
  p.repo.git({"fetch", "-q"});  // as a background fetch would
  p.repo.git({"commit", "-q", "--amend", "-m", "rewritten"});

  auto refused = push(p.repo.work(), true, std::nullopt, p.gate);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "Cannot force-push with a lease: refs/remotes/origin/main of main holds commits that main never "
            "included; "
            "integrate them first or name the expected commit");
  EXPECT_EQ(p.origin_main(), theirs);
}

TEST(GitPushTest, LeaseTargetRefusals) {
  PushRepo p;
  p.repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(push(p.repo.work(), true, std::nullopt, p.gate).error().message,
            "Cannot force-push with a lease: HEAD is detached, so it has no upstream branch");

  p.repo.git({"checkout", "-q", "-b", "feature"});
  p.repo.git({"config", "branch.feature.remote", "origin"});
  p.repo.git({"config", "branch.feature.merge", "refs/heads/feature"});
  EXPECT_EQ(
      push(p.repo.work(), true, std::nullopt, p.gate).error().message,
      "Cannot force-push with a lease: the current branch feature has no upstream branch that git push would "
      "update (its push destination has not been fetched)");
}

}  // namespace
}  // namespace tavrin::engine::git
