#include "desktop/host_revocation.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "desktop/tests/support/recording_shell.hpp"

namespace tavrin::desktop {
namespace {

using namespace std::chrono_literals;
using testing::RecordingShell;

struct Run {
  std::vector<std::string> trail;
  std::vector<log::CapturedLine> lines;
  std::chrono::steady_clock::duration shutdown_after{};
};

Run revoke(RecordingShell& shell, Result<void, std::string> tear_down) {
  Run run;
  int tear_downs = 0;
  const auto start = std::chrono::steady_clock::now();
  HostRevocationSteps steps;
  steps.pause = 50ms;
  steps.tear_down_user_session = [&](AuthState&, AppState&) {
    ++tear_downs;
    return tear_down;
  };
  steps.graceful_shutdown = [&] {
    run.trail.push_back("shutdown");
    run.shutdown_after = std::chrono::steady_clock::now() - start;
  };
  log::ScopedCapture capture;
  revoke_host_and_restart(shell, steps);
  run.lines = capture.lines();
  for (const auto& s : shell.trail()) run.trail.push_back(s);
  return run;
}

TEST(HostRevocation, SignsOutWaitsShutsDownAndRestarts) {
  RecordingShell shell;
  shell.app = std::make_shared<AppState>();
  shell.auth = std::make_shared<AuthState>();
  auto run = revoke(shell, {});
  EXPECT_EQ(run.trail, (std::vector<std::string>{"shutdown", "restart"}));
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].message, "Host revoked -- running graceful shutdown and restarting process");
  EXPECT_EQ(run.lines[0].target, "tavrin");
  EXPECT_GE(run.shutdown_after, 50ms);
}

TEST(HostRevocation, AFailedSignOutIsLoggedOnceAndTheRestartStillHappens) {
  RecordingShell shell;
  shell.app = std::make_shared<AppState>();
  shell.auth = std::make_shared<AuthState>();
  auto run = revoke(shell, unexpected(std::string("relay down")));
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0].message, "Failed to clear user session on revoke: relay down");
  EXPECT_EQ(run.lines[1].message, "Host revoked -- running graceful shutdown and restarting process");
  EXPECT_EQ(run.trail.back(), "restart");
}

TEST(HostRevocation, MissingStatesSkipTheSignOut) {
  RecordingShell shell;
  auto run = revoke(shell, unexpected(std::string("never called")));
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.trail, (std::vector<std::string>{"shutdown", "restart"}));
}

}  // namespace
}  // namespace tavrin::desktop
