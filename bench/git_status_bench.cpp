// The status read of a large working tree must stay close to git's own
// status (within 1.5 times `git status --porcelain=v2 -z` alone), and the
// branch inventory must answer quickly for a repository with many branches.
//
// Repository: 10,000 tracked files in 100 folders, 1,000 of them changed;
// a second one with 500 branches, each one commit ahead of main.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/process_run.hpp"
#include "engine/git/branch_inventory.hpp"
#include "engine/git/command.hpp"
#include "engine/git/status.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;

void run_or_abort(const fs::path& dir, std::vector<std::string> args, std::string_view input = {}) {
  core::SpawnOptions options("git", std::move(args));
  options.working_directory = dir.string();
  auto run = core::run_with_limit(options, core::RunLimits{std::chrono::minutes(5), std::chrono::seconds(5)},
                                  input.empty() ? std::nullopt : std::optional<std::string_view>(input));
  if (!run || !run->status.success()) {
    std::fprintf(stderr, "git setup failed: %s\n", run ? run->err.c_str() : run.error().message.c_str());
    std::abort();
  }
}

// A private home, so the user's git configuration plays no part.
fs::path bench_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "tavrin-git-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::path home = fs::path(pattern) / "home";
    fs::create_directories(home);
    FILE* config = std::fopen((home / ".gitconfig").c_str(), "w");
    std::fputs(
        "[user]\n\tname = Bench\n\temail = bench@example.com\n[init]\n\tdefaultBranch = main\n"
        "[gc]\n\tauto = 0\n",
        config);
    std::fclose(config);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    return fs::path(pattern);
  }();
  return root;
}

std::string file_content(int i) {
  std::string content;
  for (int line = 0; line < 20; ++line)
    content += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
  return content;
}

const fs::path& large_tree() {
  static const fs::path dir = [] {
    fs::path work = bench_root() / "large";
    fs::create_directories(work);
    run_or_abort(work, {"init", "-q"});
    std::string stream =
        "commit refs/heads/main\ncommitter B <b@example.com> 1700000000 +0000\ndata 4\nbase\n";
    for (int i = 0; i < 10'000; ++i) {
      std::string content = file_content(i);
      char path[64];
      std::snprintf(path, sizeof path, "dir%02d/file%05d.txt", i % 100, i);
      stream +=
          "M 644 inline " + std::string(path) + "\ndata " + std::to_string(content.size()) + "\n" + content;
    }
    stream += "\n";
    run_or_abort(work, {"fast-import", "--quiet"}, stream);
    run_or_abort(work, {"checkout", "-q", "-f", "main"});
    for (int i = 0; i < 10'000; i += 10) {
      char path[64];
      std::snprintf(path, sizeof path, "dir%02d/file%05d.txt", i % 100, i);
      FILE* file = std::fopen((work / path).c_str(), "a");
      std::fputs("one more line\n", file);
      std::fclose(file);
    }
    // Settle the index, as a tree that git has looked at once would be.
    run_or_abort(work, {"status", "-s"});
    return work;
  }();
  return dir;
}

const fs::path& many_branches() {
  static const fs::path dir = [] {
    fs::path work = bench_root() / "branches";
    fs::create_directories(work);
    run_or_abort(work, {"init", "-q"});
    std::string stream =
        "commit refs/heads/main\nmark :1\ncommitter B <b@example.com> 1700000000 +0000\ndata 4\nbase\n"
        "M 644 inline README\ndata 2\nx\n\n";
    for (int i = 0; i < 500; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "topic/%03d", i);
      stream += "commit refs/heads/" + std::string(name) + "\ncommitter B <b@example.com> " +
                std::to_string(1700000001 + i) + " +0000\ndata 4\nwork\nfrom :1\nM 644 inline " +
                std::to_string(i) + ".txt\ndata 2\ny\n\n";
    }
    run_or_abort(work, {"fast-import", "--quiet"}, stream);
    run_or_abort(work, {"checkout", "-q", "-f", "main"});
    return work;
  }();
  return dir;
}

// git's own status alone: the yardstick.
void BM_PlainGitStatusPorcelainV2(benchmark::State& state) {
  const fs::path& dir = large_tree();
  for (auto _ : state) {
    auto output = git_command().current_dir(dir).args({"status", "--porcelain=v2", "-z"}).output();
    if (!output || !output->success()) state.SkipWithError("git status failed");
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_PlainGitStatusPorcelainV2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole status read: status, line counts, operation and upstream.
void BM_ComputeGitStatus(benchmark::State& state) {
  const fs::path& dir = large_tree();
  for (auto _ : state) {
    auto status = compute_git_status(dir);
    if (!status || status->modified_count != 1000) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ComputeGitStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both side by side, alternating, so a drifting machine affects them alike;
// the counter "ratio" is the status read's time over git's status alone.
void BM_StatusReadOverPlainStatus(benchmark::State& state) {
  const fs::path& dir = large_tree();
  using Clock = std::chrono::steady_clock;
  Clock::duration plain{}, full{};
  for (auto _ : state) {
    auto start = Clock::now();
    auto output = git_command().current_dir(dir).args({"status", "--porcelain=v2", "-z"}).output();
    auto middle = Clock::now();
    auto status = compute_git_status(dir);
    auto end = Clock::now();
    benchmark::DoNotOptimize(output);
    benchmark::DoNotOptimize(status);
    plain += middle - start;
    full += end - middle;
  }
  auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["plain_ms"] = ms(plain);
  state.counters["status_read_ms"] = ms(full);
  state.counters["ratio"] = ms(full) / ms(plain);
}
BENCHMARK(BM_StatusReadOverPlainStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BranchInventory500Branches(benchmark::State& state) {
  const fs::path& dir = many_branches();
  for (auto _ : state) {
    auto inventory = branch_inventory(dir.string());
    if (!inventory || inventory->locals.size() != 501) state.SkipWithError("unexpected inventory");
    benchmark::DoNotOptimize(inventory);
  }
}
BENCHMARK(BM_BranchInventory500Branches)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavrin::engine::git
