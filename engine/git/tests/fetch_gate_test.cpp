#include "engine/git/fetch_gate.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A gate whose clock the test moves by hand.
struct ManualClock {
  FetchClock::time_point now = FetchClock::time_point() + 1000h;
  std::shared_ptr<FetchGate> gate(std::chrono::milliseconds wait_limit = FetchGate::kWaitLimit) {
    return FetchGate::create(FetchGate::Options{wait_limit, [this] { return now; }});
  }
};

const fs::path kRepo = "/repos/a/.git";

FetchGateGuard start_background(FetchGate& gate, const fs::path& key = kRepo) {
  auto attempt = gate.try_begin_background(key);
  EXPECT_TRUE(std::holds_alternative<FetchGateGuard>(attempt));
  return std::move(std::get<FetchGateGuard>(attempt));
}

FetchSkipped skipped(FetchGate& gate, const fs::path& key = kRepo) {
  auto attempt = gate.try_begin_background(key);
  EXPECT_TRUE(std::holds_alternative<FetchSkipped>(attempt));
  if (auto* s = std::get_if<FetchSkipped>(&attempt)) return *s;
  return {};
}

TEST(FetchGateTest, FailuresBackOffExponentiallyUntilASuccess) {
  ManualClock clock;
  auto gate = clock.gate();
  const std::uint64_t expected_s[] = {120, 240, 480, 960, 1800, 1800};
  for (std::uint64_t seconds : expected_s) {
    start_background(*gate).finish(FetchOutcome::Failure, clock.now);
    EXPECT_EQ(skipped(*gate), (FetchSkipped{FetchSkipReason::Backoff, seconds * 1000}));
    clock.now += std::chrono::seconds(seconds);
  }
  EXPECT_EQ(gate->entry(kRepo)->consecutive_failures, 6u);

  start_background(*gate).finish(FetchOutcome::Success, clock.now);
  auto entry = gate->entry(kRepo);
  EXPECT_EQ(entry->consecutive_failures, 0u);
  EXPECT_FALSE(entry->backoff_until.has_value());
  clock.now += 120s;
  start_background(*gate).finish(FetchOutcome::Failure, clock.now);
  EXPECT_EQ(skipped(*gate), (FetchSkipped{FetchSkipReason::Backoff, 120'000}));
}

TEST(FetchGateTest, AuthFailureBacksOffLongAndCounts) {
  ManualClock clock;
  auto gate = clock.gate();
  start_background(*gate).finish(FetchOutcome::AuthFailure, clock.now);
  EXPECT_EQ(skipped(*gate), (FetchSkipped{FetchSkipReason::Backoff, 1'800'000}));
  clock.now += 1800s;
  // The count went up, so a plain failure now backs off for its second step.
  start_background(*gate).finish(FetchOutcome::Failure, clock.now);
  EXPECT_EQ(skipped(*gate), (FetchSkipped{FetchSkipReason::Backoff, 240'000}));
}

TEST(FetchGateTest, RecentSuccessesAreNotRepeated) {
  ManualClock clock;
  auto gate = clock.gate();
  start_background(*gate).finish(FetchOutcome::Success, clock.now);
  clock.now += 119'900ms;
  EXPECT_EQ(skipped(*gate), (FetchSkipped{FetchSkipReason::Recent, 100}));
  clock.now += 100ms;
  start_background(*gate);
}

TEST(FetchGateTest, AnyRegistrationMeansInFlight) {
  ManualClock clock;
  auto gate = clock.gate();
  {
    FetchGateGuard foreground = gate->acquire(kRepo);
    EXPECT_EQ(skipped(*gate), (FetchSkipped{FetchSkipReason::InFlight, std::nullopt}));
    // Another repository is unaffected.
    start_background(*gate, "/repos/b/.git");
  }
  {
    FetchGateGuard background = start_background(*gate);
    EXPECT_EQ(skipped(*gate), (FetchSkipped{FetchSkipReason::InFlight, std::nullopt}));
  }
  start_background(*gate);
}

TEST(FetchGateTest, ReleasesWithoutOutcomeChangeNothing) {
  ManualClock clock;
  auto gate = clock.gate();
  start_background(*gate).finish(FetchOutcome::Failure, clock.now);
  auto before = *gate->entry(kRepo);
  gate->acquire(kRepo).finish_without_outcome();  // a push
  { FetchGateGuard dropped = gate->acquire(kRepo); }
  auto after = *gate->entry(kRepo);
  EXPECT_EQ(after.last_success, before.last_success);
  EXPECT_EQ(after.backoff_until, before.backoff_until);
  EXPECT_EQ(after.consecutive_failures, before.consecutive_failures);
  EXPECT_EQ(after.active, 0u);
  gate->release("/never/seen", true, std::make_pair(FetchOutcome::Success, clock.now));
  EXPECT_FALSE(gate->entry("/never/seen").has_value());
}

TEST(FetchGateTest, ForegroundCancelsBackgroundAndWaitsForItsRelease) {
  auto gate = FetchGate::create();
  FetchGateGuard background = start_background(*gate);
  auto token = background.token();
  std::jthread fetch_driver([&, guard = std::move(background)]() mutable {
    // The driver notices the cancellation and stops its child.
    pollfd p{token->fd(), POLLIN, 0};
    ::poll(&p, 1, 5000);
    std::this_thread::sleep_for(200ms);
    guard.finish_without_outcome();
  });
  auto start = FetchClock::now();
  FetchGateGuard foreground = gate->acquire(kRepo);
  auto waited = FetchClock::now() - start;
  EXPECT_TRUE(token->cancelled());
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(gate->entry(kRepo)->in_flight_token, nullptr);
}

TEST(FetchGateTest, ForegroundGoesAheadAfterTheWaitLimit) {
  auto gate = FetchGate::create(FetchGate::Options{300ms});
  FetchGateGuard stuck = start_background(*gate);
  auto start = FetchClock::now();
  FetchGateGuard foreground = gate->acquire(kRepo);
  auto waited = FetchClock::now() - start;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(gate->entry(kRepo)->active, 2u);
}

TEST(FetchGateTest, WorktreesOfOneRepositoryShareOneEntry) {
  tavrin::testing::TestRepo repo = tavrin::testing::TestRepo::with_commit();
  repo.git({"worktree", "add", "-q", "-b", "side", (repo.root() / "linked").string()});
  auto gate = FetchGate::create();
  FetchGateGuard pull = fetch_gate_for_path(*gate, repo.work());
  EXPECT_EQ(pull.key(), fs::canonical(repo.work() / ".git"));
  FetchGateGuard other = fetch_gate_for_path(*gate, repo.root() / "linked");
  EXPECT_EQ(other.key(), pull.key());
  EXPECT_EQ(std::get<FetchSkipped>(gate->try_begin_background(pull.key())).reason, FetchSkipReason::InFlight);
}

TEST(FetchGateTest, SignallingAGoneGroupLogsNothing) {
  ASSERT_TRUE(log::init(log::LogConfig{"debug", false, std::nullopt}).has_value());
  log::ScopedCapture capture;
  pid_t child = ::fork();
  if (child == 0) _exit(0);
  ::waitpid(child, nullptr, 0);
  signal_fetch_process_group(child, SIGKILL);
  EXPECT_TRUE(capture.lines().empty());
  ASSERT_TRUE(log::init(log::LogConfig{}).has_value());
}

}  // namespace
}  // namespace tavrin::engine::git
