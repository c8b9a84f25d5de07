#include "engine/git/pull.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "engine/git/repository.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::TestRepo;

// A repository with an origin, and a second clone that pushes to it.
struct PullFixture {
  TestRepo repo = TestRepo::with_origin();
  fs::path other = repo.clone_origin("other");
  std::shared_ptr<FetchGate> gate = FetchGate::create();

  void push_from_other(std::string_view file, std::string_view content) {
    tavrin::testing::write_file(other / file, content);
    tavrin::testing::git(other, {"add", "."});
    tavrin::testing::git(other, {"commit", "-q", "-m", "from other"});
    tavrin::testing::git(other, {"push", "-q"});
  }
  std::optional<FetchGateEntry> entry() const { return gate->entry(repository_identity_path(repo.work())); }
};

TEST(GitPullTest, ArgumentChecksComeBeforeAnyChild) {
  PullFixture f;
  EXPECT_EQ(pull(f.repo.work(), std::nullopt, "main", false, false, f.gate).error().message,
            "cannot specify branch without remote");
  EXPECT_EQ(pull(f.repo.work(), "-x", std::nullopt, false, false, f.gate).error().message,
            "invalid remote: \"-x\"");
  EXPECT_EQ(pull(f.repo.work(), "nope", std::nullopt, false, false, f.gate).error().message,
            "unknown remote: \"nope\"");
  EXPECT_EQ(pull(f.repo.work(), "origin", "a..b", false, false, f.gate).error().message,
            "invalid branch: \"a..b\"");
  EXPECT_FALSE(f.entry().has_value());  // the gate was never entered
}

TEST(GitPullTest, FastForwardThenAlreadyUpToDate) {
  PullFixture f;
  f.push_from_other("b.txt", "b\n");
  auto outcome = pull(f.repo.work(), std::nullopt, std::nullopt, false, false, f.gate).value();
  EXPECT_EQ(outcome, PullOutcome(FastForward{f.repo.head()}));
  EXPECT_EQ(core::write_json(outcome), R"({"kind":"fast_forward","hash":")" + f.repo.head() + "\"}");
  EXPECT_TRUE(f.entry()->last_success.has_value());

  // A remote written with spaces reaches git trimmed.
  auto again = pull(f.repo.work(), "  origin ", " main ", false, false, f.gate).value();
  EXPECT_EQ(again, PullOutcome(AlreadyUpToDate{}));
  EXPECT_EQ(core::write_json(again), R"({"kind":"already_up_to_date"})");
}

TEST(GitPullTest, DivergedMergesOrRebases) {
  PullFixture f;
  f.push_from_other("b.txt", "b\n");
  f.repo.commit_file("c.txt", "c\n", "local");
  auto merged = pull(f.repo.work(), std::nullopt, std::nullopt, false, false, f.gate).value();
  EXPECT_EQ(merged, PullOutcome(Merged{f.repo.head()}));
  EXPECT_EQ(f.repo.git({"log", "-1", "--format=%P"}).find(' ') != std::string::npos, true);

  f.push_from_other("d.txt", "d\n");
  f.repo.commit_file("e.txt", "e\n", "local again");
  auto rebased = pull(f.repo.work(), "origin", "main", true, false, f.gate).value();
  EXPECT_EQ(rebased, PullOutcome(Rebased{f.repo.head()}));
  EXPECT_EQ(tavrin::testing::trimmed(f.repo.git({"log", "-1", "--format=%s"})), "local again");
}

TEST(GitPullTest, ConflictsAreAnOutcomeAndASuccessForTheGate) {
  PullFixture f;
  f.push_from_other("README.md", "theirs\n");
  f.repo.commit_file("README.md", "ours\n", "ours");
  auto outcome = pull(f.repo.work(), std::nullopt, std::nullopt, false, false, f.gate).value();
  EXPECT_EQ(outcome, PullOutcome(Conflicts{}));
  EXPECT_TRUE(fs::exists(f.repo.work() / ".git/MERGE_HEAD"));
  EXPECT_TRUE(f.entry()->last_success.has_value());
}

TEST(GitPullTest, NamedRemoteRecordsNothing) {
  PullFixture f;
  f.push_from_other("b.txt", "b\n");
  ASSERT_TRUE(pull(f.repo.work(), "origin", std::nullopt, false, false, f.gate).has_value());
  auto entry = f.entry();
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->last_success.has_value());
  EXPECT_EQ(entry->active, 0u);
}

TEST(GitPullTest, WaitsForAnIndexLockThatGoesAway) {
  PullFixture f;
  f.push_from_other("b.txt", "b\n");
  fs::path lock = f.repo.work() / ".git/index.lock";
  tavrin::testing::write_file(lock, "");
  auto remover = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    fs::remove(lock);
  });
  auto outcome = pull(f.repo.work(), std::nullopt, std::nullopt, false, false, f.gate, {2000ms, 100ms});
  remover.get();
  EXPECT_EQ(outcome, PullOutcome(FastForward{f.repo.head()}));
}

TEST(GitPullTest, AnIndexLockThatStaysEndsThePull) {
  PullFixture f;
  fs::path lock = f.repo.work() / ".git/index.lock";
  tavrin::testing::write_file(lock, "");
  auto start = std::chrono::steady_clock::now();
  auto result = pull(f.repo.work(), std::nullopt, std::nullopt, false, false, f.gate, {400ms, 100ms});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(result.error().message,
            "git pull failed: Unable to create '" + lock.string() +
                "': File exists. Git index lock is still present after waiting 400 ms.");
  EXPECT_FALSE(f.entry()->last_success.has_value());
  EXPECT_EQ(f.entry()->active, 0u);
}

TEST(GitPullTest, GitsOwnFailureCarriesItsMessage) {
  PullFixture f;
  f.push_from_other("README.md", "theirs\n");
  f.repo.write("README.md", "uncommitted\n");
  auto result = pull(f.repo.work(), std::nullopt, std::nullopt, false, false, f.gate);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("git pull failed: ")) << result.error().message;
  EXPECT_NE(result.error().message.find("README.md"), std::string::npos) << result.error().message;
}

}  // namespace
}  // namespace tavrin::engine::git
