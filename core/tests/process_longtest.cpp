#include <signal.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/process_run.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;

std::set<std::string> open_descriptors(pid_t pid) {
  std::set<std::string> fds;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    fds.insert(entry.path().filename().string());
  }
  return fds;
}

// Many threads spawning at once: each child still sees only its own three
// streams (no pipe end of a neighbour's child leaks in), each run gets its own
// output, and every child is reaped.
TEST(ProcessLongTest, ConcurrentSpawnsStayApart) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 40;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        // The shell says "ready" once started, then blocks reading its input:
        // its descriptors are settled by then.
        SpawnOptions options("/bin/sh", {"-c", "echo ready; read line", "sh"});
        options.stdin_mode = Stdio::Pipe;
        options.stdout_mode = Stdio::Pipe;
        options.stderr_mode = Stdio::Pipe;
        auto child = spawn(options);
        if (!child) {
          ++failures;
          continue;
        }
        OwnedFd out = child->take_stdout();
        char ready[6];
        if (out.read_some(ready).value_or(0) != 6) ++failures;
        if (open_descriptors(child->pid()) != std::set<std::string>{"0", "1", "2"}) ++failures;
        if (!child->kill() || child->wait().value_or(ExitStatus{}).signal != SIGKILL) ++failures;

        std::string word = std::to_string(t) + "-" + std::to_string(round);
        auto run = run_with_limit(SpawnOptions("/bin/echo", {word}), RunLimits{5000ms, 500ms});
        if (!run || run->out != word + "\n" || !run->status.success()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tavrin::core
