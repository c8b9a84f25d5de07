// The engine daemon as a whole: the real `tavrin-cli run` started on a data
// root until it writes "Daemon ready", and its resident memory once it idles.
// On an empty root (budget: ready under 150 ms, idle under 40 MiB) and on one
// with 1,000 work items and 1 GiB of session logs (budget: ready under 2 s).
// The logs sit in the page cache, as on a machine that used them lately.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/bench_roots.hpp"
#include "core/process.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::cli_program;
using bench::make_temp;

// 1,000 completed sessions, each with a 1 MiB log of 1 KiB rows.
fs::path make_large_root() {
  const fs::path root = make_temp("daemon-large");
  bench::write_sessions(root, 1000, 1024, 1024);
  return root;
}

std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// Starts the daemon, returns the time until its ready line and its idle memory.
std::pair<double, double> run_once(const fs::path& root, const fs::path& home) {
  core::SpawnOptions options(cli_program().string(), {"--root", root.string(), "run"});
  options.stdin_mode = core::Stdio::Null;
  options.stdout_mode = core::Stdio::Null;
  options.stderr_mode = core::Stdio::Pipe;
  options.env_set("HOME", home.string());
  options.env_remove("TAVRIN_ROOT");
  const auto start = Clock::now();
  auto child = core::spawn(options);
  if (!child) std::abort();
  auto err = child->take_stderr();
  std::string seen;
  char buffer[4096];
  double ready_s = -1;
  while (ready_s < 0) {
    auto read = err.read_some(buffer);
    if (!read || *read == 0) std::abort();
    seen.append(buffer, *read);
    if (seen.find("Daemon ready") != std::string::npos)
      ready_s = std::chrono::duration<double>(Clock::now() - start).count();
  }
  // Keep draining its output while it idles.
  std::thread drain([fd = std::move(err)]() mutable {
    char sink[4096];
    while (true) {
      auto read = fd.read_some(sink);
      if (!read || *read == 0) break;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double rss_mib = static_cast<double>(resident_kib(child->pid())) / 1024.0;
  (void)child->signal(SIGTERM);
  (void)child->wait();
  drain.join();
  return {ready_s, rss_mib};
}

void daemon_start(benchmark::State& state, const fs::path& root) {
  const fs::path home = make_temp("daemon-home");
  double rss_total = 0;
  for (auto _ : state) {
    auto [ready_s, rss_mib] = run_once(root, home);
    state.SetIterationTime(ready_s);
    rss_total += rss_mib;
  }
  state.counters["idle_rss_mib"] = rss_total / static_cast<double>(state.iterations());
  fs::remove_all(home);
}

void BM_DaemonReady_EmptyRoot(benchmark::State& state) {
  const fs::path root = make_temp("daemon-empty");
  daemon_start(state, root / "root");
  fs::remove_all(root);
}
BENCHMARK(BM_DaemonReady_EmptyRoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DaemonReady_ThousandItemsOneGiBLogs(benchmark::State& state) {
  // Made once for all runs and removed when the program ends.
  static const struct LargeRoot {
    fs::path path = make_large_root();
    ~LargeRoot() { fs::remove_all(path); }
  } root;
  daemon_start(state, root.path);
}
BENCHMARK(BM_DaemonReady_ThousandItemsOneGiBLogs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace tavrin
