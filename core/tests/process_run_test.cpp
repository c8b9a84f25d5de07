#include "core/process_run.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace tavrin::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SpawnOptions sh(std::string script) {
  return SpawnOptions("/bin/sh", {"-c", std::move(script), "sh"});
}

bool process_gone(pid_t pid) {
  return !fs::exists("/proc/" + std::to_string(pid));
}

class RunWithLimitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Grandchildren left behind on purpose by a test end here.
    for (pid_t pid : stray_) ::kill(pid, SIGKILL);
  }

  pid_t read_pid(const std::string& name) {
    std::ifstream file(dir_ / name);
    pid_t pid = 0;
    file >> pid;
    return pid;
  }

  tavrin::testing::TempDir temp_{"tavrin-run"};
  fs::path dir_ = temp_.path();
  std::vector<pid_t> stray_;
};

const RunLimits kShort{3000ms, 300ms};

TEST_F(RunWithLimitTest, CapturesOutputsAndStatus) {
  struct Case {
    const char* script;
    std::string out;
    std::string err;
    ExitStatus status;
  };
  const Case cases[] = {
      {"echo 1.2.3", "1.2.3\n", "", {0, {}}},
      {"echo 2.0 >&2", "", "2.0\n", {0, {}}},
      {"echo partial; echo oops >&2; exit 1", "partial\n", "oops\n", {1, {}}},
      {"printf '\\377\\376abc\\200'",
       std::string("\xff\xfe"
                   "abc\x80"),
       "",
       {0, {}}},
      {"kill -KILL $$", "", "", {{}, SIGKILL}},
  };
  for (const Case& c : cases) {
    auto run = run_with_limit(sh(c.script), kShort);
    ASSERT_TRUE(run) << c.script << ": " << run.error().message;
    EXPECT_EQ(run->out, c.out) << c.script;
    EXPECT_EQ(run->err, c.err) << c.script;
    EXPECT_EQ(run->status, c.status) << c.script;
  }
}

TEST_F(RunWithLimitTest, TimesOutAndKillsTheChild) {
  auto start = Clock::now();
  auto run =
      run_with_limit(sh("echo $$ > " + (dir_ / "pid").string() + "; exec sleep 30"), RunLimits{300ms, 300ms});
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, RunError::Kind::TimedOut);
  EXPECT_EQ(run.error().message, "process timed out");
  EXPECT_EQ(run.error().code(), "timed_out");
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 2000ms);
  pid_t pid = read_pid("pid");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(RunWithLimitTest, TimeOutAlsoKillsGrandchildren) {
  auto run = run_with_limit(sh("sleep 30 & echo $! > " + (dir_ / "pid").string() + "; wait"),
                            RunLimits{300ms, 300ms});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, RunError::Kind::TimedOut);
  pid_t grandchild = read_pid("pid");
  ASSERT_GT(grandchild, 0);
  stray_.push_back(grandchild);
  // Orphaned, it may linger as a zombie until its new parent reaps it.
  auto deadline = Clock::now() + 3s;
  auto dead = [&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto paren = text.rfind(')');
    return paren == std::string::npos || text[paren + 2] == 'Z';
  };
  while (!dead() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(dead());
}

TEST_F(RunWithLimitTest, PipeHeldOpenByAGrandchild) {
  struct Case {
    const char* redirect;  // what the background grandchild keeps
    const char* which;
  };
  const Case cases[] = {
      {"2>/dev/null", "stdout"},
      {">/dev/null", "stderr"},
      {"", "stdout"},  // both held: standard output is examined first
  };
  for (const Case& c : cases) {
    std::string script = std::string("sleep 30 ") + c.redirect + " & echo $! > " + (dir_ / "pid").string() +
                         "; echo done; exit 0";
    auto start = Clock::now();
    auto run = run_with_limit(sh(script), kShort);
    auto elapsed = Clock::now() - start;
    stray_.push_back(read_pid("pid"));
    ASSERT_FALSE(run) << c.which;
    EXPECT_EQ(run.error().kind, RunError::Kind::PipeRemainedOpen) << c.which;
    EXPECT_EQ(run.error().which, c.which);
    EXPECT_EQ(run.error().message, std::string(c.which) + " pipe remained open after child exit");
    // One drain limit after the exit, not one per pipe.
    EXPECT_GE(elapsed, 300ms) << c.which;
    EXPECT_LT(elapsed, 590ms) << c.which;
  }
}

TEST_F(RunWithLimitTest, MissingProgram) {
  auto run = run_with_limit(SpawnOptions((dir_ / "missing").string(), {"--version"}), kShort);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, RunError::Kind::SpawnFailed);
  EXPECT_EQ(run.error().os_text, "No such file or directory (os error 2)");
  EXPECT_EQ(run.error().os_error, ENOENT);
  EXPECT_EQ(run.error().code(), "spawn_failed");
}

TEST_F(RunWithLimitTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Standard error first: a reader that only drained stdout would block the child.
  auto run = run_with_limit(sh("head -c 3000000 /dev/zero >&2; head -c 8000000 /dev/zero"), kShort);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->out.size(), 8'000'000u);
  EXPECT_EQ(run->err.size(), 3'000'000u);
  EXPECT_TRUE(run->status.success());
}

TEST_F(RunWithLimitTest, InputIsFedThenClosed) {
  std::string big(4'000'000, 'x');
  big[17] = '\0';
  struct Case {
    const char* script;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"cat", "hello\n", "hello\n"},
      {"cat", big, big},  // fed while the output is read back: no deadlock
      {"cat", "", ""},
      {"head -c 3", big, big.substr(0, 3)},  // stops reading: EPIPE ends the input quietly
      {"exec 0<&-; echo closed", big, "closed\n"},
  };
  for (const Case& c : cases) {
    auto run = run_with_limit(sh(c.script), kShort, c.input);
    ASSERT_TRUE(run) << c.script << ": " << run.error().message;
    EXPECT_TRUE(run->out == c.out) << c.script << ": " << run->out.size() << " bytes";
    EXPECT_TRUE(run->status.success()) << c.script;
  }
}

TEST_F(RunWithLimitTest, StdinIsTheNullDeviceWithoutInput) {
  auto run = run_with_limit(sh("cat; echo end"), kShort);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "end\n");
}

}  // namespace
}  // namespace tavrin::core
