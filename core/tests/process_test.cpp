#include "core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/process_run.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::core {
namespace {

using tavrin::testing::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SpawnOptions sh(std::string script, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"-c", std::move(script), "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnOptions("/bin/sh", std::move(argv));
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return 0;
  return text[paren + 2];
}

bool process_alive(pid_t pid) {
  char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

pid_t process_group_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  char state;
  pid_t parent, group;
  rest >> state >> parent >> group;
  return group;
}

std::string read_to_end(OwnedFd& fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    auto n = fd.read_some(buffer);
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

// Runs a child to its end and returns what it printed.
std::string output_of(const SpawnOptions& options) {
  auto run = run_with_limit(options, RunLimits{5000ms, 500ms});
  EXPECT_TRUE(run) << (run ? "" : run.error().message);
  if (!run) return "";
  EXPECT_TRUE(run->status.success()) << run->err;
  return run->out;
}

class ProcessTest : public ::testing::Test {
 protected:
  void write_file(const fs::path& path, std::string_view text, fs::perms perms) {
    std::ofstream(path) << text;
    fs::permissions(path, perms);
  }

  tavrin::testing::TempDir temp_{"tavrin-process"};
  fs::path dir_ = temp_.path();
};

TEST(OsErrorText, GivesTheSystemTextAndNumber) {
  struct Case {
    int errno_value;
    const char* text;
  };
  for (const Case& c :
       {Case{ENOENT, "No such file or directory (os error 2)"},
        Case{EACCES, "Permission denied (os error 13)"}, Case{ESRCH, "No such process (os error 3)"},
        Case{99999, "Unknown error 99999 (os error 99999)"}}) {
    EXPECT_EQ(os_error_text(c.errno_value), c.text);
  }
}

TEST_F(ProcessTest, ArgumentsArePassedLiterally) {
  const std::vector<std::string> args = {"two words", "'single'", "\"double\"", "$HOME", "a;echo injected",
                                         "",          "*",        "\\n",        "`id`"};
  std::vector<std::string> printf_args = {"[%s]\\n"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  std::string expected;
  for (const auto& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(output_of(SpawnOptions("/usr/bin/printf", printf_args)), expected);
}

TEST_F(ProcessTest, EnvironmentChanges) {
  ::setenv("TAVRIN_PROCESS_TEST_PARENT", "from-parent", 1);
  struct Case {
    const char* name;
    std::function<void(SpawnOptions&)> change;
    std::set<std::string> present;
    std::set<std::string> absent;
  };
  const Case cases[] = {
      {"inherit", [](SpawnOptions&) {}, {"TAVRIN_PROCESS_TEST_PARENT=from-parent"}, {}},
      {"set",
       [](SpawnOptions& o) { o.env_set("TAVRIN_NEW", "a b=c"); },
       {"TAVRIN_NEW=a b=c", "TAVRIN_PROCESS_TEST_PARENT=from-parent"},
       {}},
      {"override",
       [](SpawnOptions& o) { o.env_set("TAVRIN_PROCESS_TEST_PARENT", "changed"); },
       {"TAVRIN_PROCESS_TEST_PARENT=changed"},
       {"TAVRIN_PROCESS_TEST_PARENT=from-parent"}},
      {"remove",
       [](SpawnOptions& o) { o.env_remove("TAVRIN_PROCESS_TEST_PARENT"); },
       {},
       {"TAVRIN_PROCESS_TEST_PARENT=from-parent"}},
      {"set then remove",
       [](SpawnOptions& o) { o.env_set("TAVRIN_NEW", "x").env_remove("TAVRIN_NEW"); },
       {},
       {"TAVRIN_NEW=x"}},
  };
  for (const Case& c : cases) {
    SpawnOptions options("/usr/bin/env");
    c.change(options);
    std::string out = output_of(options);
    std::set<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.insert(line);
    for (const auto& entry : c.present) EXPECT_TRUE(lines.contains(entry)) << c.name << ": " << entry;
    for (const auto& entry : c.absent) EXPECT_FALSE(lines.contains(entry)) << c.name << ": " << entry;
  }
  // A cleared environment holds exactly what is set afterwards.
  SpawnOptions cleared("/usr/bin/env");
  cleared.env_set("DROPPED", "1").env_clear().env_set("ONLY", "1");
  EXPECT_EQ(output_of(cleared), "ONLY=1\n");
  ::unsetenv("TAVRIN_PROCESS_TEST_PARENT");
}

TEST_F(ProcessTest, WorkingDirectory) {
  SpawnOptions options("/bin/pwd", {"-P"});
  options.working_directory = dir_.string();
  EXPECT_EQ(output_of(options), fs::canonical(dir_).string() + "\n");
}

TEST_F(ProcessTest, BareNamesResolveThroughTheChildsPath) {
  write_file(dir_ / "tavrin-tool", "#!/bin/sh\necho found \"$@\"\n", fs::perms::owner_all);
  SpawnOptions options("tavrin-tool", {"x"});
  options.env_set("PATH", "/nonexistent:" + dir_.string());
  EXPECT_EQ(output_of(options), "found x\n");
  // The parent's PATH does not know it.
  auto missing = spawn(SpawnOptions("tavrin-tool"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
}

TEST_F(ProcessTest, FindProgramInPath) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  fs::create_directory(dir_ / "b" / "subdir");
  write_file(dir_ / "a" / "plain", "x", fs::perms::owner_read | fs::perms::owner_write);
  write_file(dir_ / "b" / "plain", "x", fs::perms::owner_all);
  write_file(dir_ / "a" / "locked", "x", fs::perms::owner_read);
  std::string a = (dir_ / "a").string();
  std::string b = (dir_ / "b").string();
  struct Case {
    std::string name;
    std::string path;
    std::string found;  // empty: expect `error`
    int error;
  };
  const Case cases[] = {
      {"plain", a + ":" + b, b + "/plain", 0},  // the non-executable first match is skipped
      {"locked", a + ":" + b, "", EACCES},
      {"nothing", a + ":" + b, "", ENOENT},
      {"subdir", b, "", ENOENT},            // directories are not programs
      {"./rel/prog", "", "./rel/prog", 0},  // a slash means a path: used as it is
      {"", a, "", ENOENT},
  };
  for (const Case& c : cases) {
    auto found = find_program_in_path(c.name, c.path);
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().os_error, c.error) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(*found, c.found);
    }
  }
}

TEST_F(ProcessTest, SpawnFailuresCarryTheSystemText) {
  SpawnOptions in_missing_dir("/bin/true");
  in_missing_dir.working_directory = (dir_ / "missing").string();
  write_file(dir_ / "not-executable", "#!/bin/sh\n", fs::perms::owner_read);
  struct Case {
    const char* name;
    SpawnOptions options;
    std::string message;
  };
  const Case cases[] = {
      {"missing path", SpawnOptions((dir_ / "missing").string()), "No such file or directory (os error 2)"},
      {"missing name", SpawnOptions("tavrin-no-such-program"), "No such file or directory (os error 2)"},
      {"missing directory", in_missing_dir, "No such file or directory (os error 2)"},
      {"not executable", SpawnOptions((dir_ / "not-executable").string()), "Permission denied (os error 13)"},
      {"nul in argument", SpawnOptions("/bin/true", {std::string("a\0b", 3)}),
       "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    auto child = spawn(c.options);
    ASSERT_FALSE(child) << c.name;
    EXPECT_EQ(child.error().kind, ProcessError::Kind::SpawnFailed) << c.name;
    EXPECT_EQ(child.error().message, c.message) << c.name;
    EXPECT_EQ(child.error().code(), "spawn_failed");
  }
}

TEST_F(ProcessTest, ChildLeadsItsOwnGroupUnlessAsked) {
  auto leader = spawn(SpawnOptions("/bin/sleep", {"30"}));
  ASSERT_TRUE(leader);
  EXPECT_EQ(process_group_of(leader->pid()), leader->pid());

  SpawnOptions shared("/bin/sleep", {"30"});
  shared.new_process_group = false;
  auto member = spawn(shared);
  ASSERT_TRUE(member);
  EXPECT_EQ(process_group_of(member->pid()), ::getpgrp());
  auto refused = member->signal_group(SIGTERM);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProcessError::Kind::NoOwnGroup);
  // kill() of a child in our group must hit the child alone (we are still here).
  ASSERT_TRUE(member->kill());
  EXPECT_EQ(member->wait()->signal, SIGKILL);
}

TEST_F(ProcessTest, KillReachesGrandchildrenInTheGroup) {
  SpawnOptions options = sh("sleep 30 & echo $!; wait");
  options.stdout_mode = Stdio::Pipe;
  auto child = spawn(options);
  ASSERT_TRUE(child);
  OwnedFd out = child->take_stdout();
  std::string line;
  char c;
  while (out.read_some(std::span(&c, 1)).value_or(0) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  ASSERT_TRUE(process_alive(grandchild));
  EXPECT_EQ(process_group_of(grandchild), child->pid());

  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST_F(ProcessTest, ExitStatuses) {
  struct Case {
    const char* script;
    ExitStatus status;
    bool success;
  };
  const Case cases[] = {
      {"exit 0", {0, std::nullopt}, true},
      {"exit 3", {3, std::nullopt}, false},
      {"kill -TERM $$", {std::nullopt, SIGTERM}, false},
  };
  for (const Case& c : cases) {
    auto child = spawn(sh(c.script));
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(*status, c.status) << c.script;
    EXPECT_EQ(status->success(), c.success) << c.script;
    // A reaped child keeps answering with its status.
    EXPECT_EQ(child->try_wait().value(), c.status);
    EXPECT_EQ(child->wait().value(), c.status);
  }
}

TEST_F(ProcessTest, WaitForTimesOutThenKillEndsTheChild) {
  auto child = spawn(SpawnOptions("/bin/sleep", {"30"}));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  auto start = Clock::now();
  auto waited = child->wait_for(200ms);
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, std::nullopt);
  EXPECT_GE(Clock::now() - start, 200ms);

  ASSERT_TRUE(child->kill());
  auto status = child->wait_for(3000ms);
  ASSERT_TRUE(status);
  ASSERT_TRUE(*status);
  EXPECT_EQ((*status)->signal, SIGKILL);
  // Killing a reaped child has nothing left to do.
  EXPECT_TRUE(child->kill());
}

TEST_F(ProcessTest, SignalsGoThroughThePidfdAndTheGroup) {
  for (bool to_group : {false, true}) {
    auto child = spawn(SpawnOptions("/bin/sleep", {"30"}));
    ASSERT_TRUE(child);
    ASSERT_TRUE(to_group ? child->signal_group(SIGTERM) : child->signal(SIGTERM));
    EXPECT_EQ(child->wait()->signal, SIGTERM);
    // Once reaped the pid is no longer ours: both refuse with ESRCH.
    auto late = to_group ? child->signal_group(SIGTERM) : child->signal(SIGTERM);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().os_error, ESRCH);
    EXPECT_EQ(late.error().message, "No such process (os error 3)");
  }
}

TEST_F(ProcessTest, WaitInOneThreadKillInAnother) {
  auto child = spawn(SpawnOptions("/bin/sleep", {"30"}));
  ASSERT_TRUE(child);
  std::optional<ExitStatus> seen;
  std::thread waiter([&] { seen = child->wait().value(); });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(child->kill());
  waiter.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->signal, SIGKILL);
}

TEST_F(ProcessTest, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid;
  pid_t grandchild;
  {
    SpawnOptions options = sh("sleep 30 & echo $!; wait");
    options.stdout_mode = Stdio::Pipe;
    auto spawned = spawn(options);
    ASSERT_TRUE(spawned);
    std::vector<Child> holder;
    holder.push_back(std::move(*spawned));  // moving keeps the one child
    pid = holder[0].pid();
    OwnedFd out = holder[0].take_stdout();
    std::string line;
    char c;
    while (out.read_some(std::span(&c, 1)).value_or(0) == 1 && c != '\n') line += c;
    grandchild = std::stoi(line);
  }
  // Reaped, not a zombie: the pid is gone entirely.
  EXPECT_EQ(process_state(pid), 0);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST_F(ProcessTest, DroppingWithoutKillOnDropLeavesTheChildRunning) {
  SpawnOptions options("/bin/sleep", {"30"});
  options.kill_on_drop = false;
  pid_t pid;
  {
    auto child = spawn(options);
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_TRUE(process_alive(pid));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

TEST_F(ProcessTest, PipesCarryBytesBothWays) {
  SpawnOptions options("/bin/cat");
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Null;
  auto child = spawn(options);
  ASSERT_TRUE(child);
  OwnedFd in = child->take_stdin();
  OwnedFd out = child->take_stdout();
  ASSERT_TRUE(in);
  ASSERT_TRUE(out);
  EXPECT_FALSE(child->take_stdin());   // taken once
  EXPECT_FALSE(child->take_stderr());  // not piped
  const std::string bytes("line one\n\xff\x00 raw\n", 16);
  ASSERT_TRUE(in.write_all(bytes));
  in.reset();
  EXPECT_EQ(read_to_end(out), bytes);
  EXPECT_TRUE(child->wait()->success());
}

TEST_F(ProcessTest, WritingToAClosedPipeGivesEpipeNotSigpipe) {
  SpawnOptions options("/bin/true");
  options.stdin_mode = Stdio::Pipe;
  auto child = spawn(options);
  ASSERT_TRUE(child);
  OwnedFd in = child->take_stdin();
  ASSERT_TRUE(child->wait()->success());
  auto written = in.write_all("nobody reads this");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(ProcessTest, NoDescriptorLeaksIntoTheChild) {
  // A descriptor without close-on-exec, as a careless library might leave.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  // The shell says "ready" once started, then blocks reading its input: its
  // own start-up descriptors are closed by then.
  SpawnOptions options = sh("echo ready; read line");
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto child = spawn(options);
  ::close(stray);
  ASSERT_TRUE(child);
  OwnedFd out = child->take_stdout();
  char ready[6];
  ASSERT_EQ(out.read_some(ready).value_or(0), 6u);
  std::set<std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd")) {
    fds.insert(entry.path().filename().string());
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

}  // namespace
}  // namespace tavrin::core
