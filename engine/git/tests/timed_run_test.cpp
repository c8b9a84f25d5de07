#include "engine/git/timed_run.hpp"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using Clock = std::chrono::steady_clock;

const TimedRunLimits kShort{500ms, 300ms};

core::SpawnOptions sh(std::string script) {
  return core::SpawnOptions("/bin/sh", {"-c", std::move(script)});
}

pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 100; ++i) {
    std::string text = tavrin::testing::read_file(file);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

bool gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::string stat = tavrin::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(GitTimedRunTest, FinishedChildComesBackWhateverItsStatus) {
  auto output = run_timed_command(sh("echo out; echo err >&2; exit 3"), "Probe", kShort);
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->status.code, 3);
  EXPECT_EQ(output->out, "out\n");
  EXPECT_EQ(output->err, "err\n");
}

TEST(GitTimedRunTest, TimeOutKillsTheProcessGroup) {
  TempDir dir;
  auto start = Clock::now();
  auto output = run_timed_command(
      sh("sleep 30 & echo $! > '" + (dir / "pid").string() + "'; echo partial >&2; wait"), "Probe", kShort);
  auto took = Clock::now() - start;
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message, "Probe timed out; stderr tail: partial");
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(gone(read_pid(dir / "pid"))) << "the grandchild must be gone with the group";

  auto quiet = run_timed_command(sh("sleep 30"), "Probe", kShort);
  EXPECT_EQ(quiet.error().message, "Probe timed out");
}

TEST(GitTimedRunTest, TimedOutTailIsTheLast2048Bytes) {
  auto output = run_timed_command(sh("head -c 5000 /dev/zero | tr '\\0' x >&2; printf 'END' >&2; sleep 30"),
                                  "Probe", kShort);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message, "Probe timed out; stderr tail: ..." + std::string(2045, 'x') + "END");
}

TEST(GitTimedRunTest, PipeHeldByALeftoverProcess) {
  TempDir dir;
  auto start = Clock::now();
  auto output =
      run_timed_command(sh("sleep 5 & echo $! > '" + (dir / "pid").string() + "'"), "Probe", kShort);
  auto took = Clock::now() - start;
  pid_t leftover = read_pid(dir / "pid");
  if (leftover > 0) ::kill(leftover, SIGKILL);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message, "Probe stdout pipe remained open after child exit");
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
}

TEST(GitTimedRunTest, MissingProgram) {
  auto output = run_timed_command(core::SpawnOptions("/nonexistent/tool"), "Probe", kShort);
  EXPECT_EQ(output.error().message, "Probe failed to spawn: No such file or directory (os error 2)");
}

TEST(GitTimedRunTest, StderrTail) {
  EXPECT_EQ(append_stderr_tail("m", ""), "m");
  EXPECT_EQ(append_stderr_tail("m", " \n\t"), "m");
  EXPECT_EQ(append_stderr_tail("m", "  boom\n"), "m; stderr tail: boom");
  std::string exact(2048, 'a');
  EXPECT_EQ(append_stderr_tail("m", exact), "m; stderr tail: " + exact);
  // 2049 bytes whose cut falls inside a two-byte character: the kept part starts after it.
  std::string straddle = "\xc3\xa9" + std::string(2047, 'b');
  EXPECT_EQ(append_stderr_tail("m", straddle), "m; stderr tail: ..." + std::string(2047, 'b'));
}

TEST(GitTimedRunTest, ExecutableLookup) {
  auto found = find_executable("sh", kShort);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_TRUE(fs::exists(**found));
  EXPECT_EQ(find_executable("no-such-program-here", kShort).value(), std::nullopt);

  TempDir bin;
  tavrin::testing::write_script(bin / "which", "echo '  /first/path  '; echo /second\n");
  {
    ScopedEnv path("PATH", bin.path().string() + ":" + ::getenv("PATH"));
    EXPECT_EQ(find_executable("x", kShort).value(), "/first/path");
  }
  tavrin::testing::write_script(bin / "which", "echo broken >&2; exit 2\n");
  ScopedEnv path("PATH", bin.path().string() + ":" + ::getenv("PATH"));
  EXPECT_EQ(find_executable("x", kShort).error().message,
            "x executable lookup exited with status 2; stderr tail: broken");
}

TEST(GitTimedRunTest, GitProbe) {
  auto status = check_cli(kShort);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_TRUE(status->installed);
  EXPECT_TRUE(status->version->starts_with("git version ")) << *status->version;
  EXPECT_TRUE(fs::exists(*status->path));
  nlohmann::ordered_json json = core::to_ordered_json(GitCliStatus{});
  EXPECT_EQ(json.dump(), R"({"installed":false,"version":null,"path":null})");
}

TEST(GitTimedRunTest, GitProbeFailures) {
  TempDir bin;
  // No "which" at all.
  {
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(check_cli(kShort).error().message,
              "git executable lookup failed to spawn: No such file or directory (os error 2)");
  }
  fs::create_symlink("/usr/bin/which", bin / "which");
  // "which" finds no git: not installed, and no version probe.
  {
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(check_cli(kShort).value(), GitCliStatus{});
  }
  // A git that cannot answer is an error, not "not installed".
  tavrin::testing::write_script(bin / "git", "echo 'fatal: broken install' >&2; exit 128\n");
  ScopedEnv path("PATH", bin.path().string() + ":/bin");
  EXPECT_EQ(check_cli(kShort).error().message,
            "Git version probe exited with status 128; stderr tail: fatal: broken install");
}

}  // namespace
}  // namespace tavrin::engine::git
