// `tavrin-cli --json session list` end to end: the program started as a child
// process, discovery and one list request against an engine holding no
// sessions or 10,000 (budget: under 50 ms and under 300 ms). Once against the
// test double of the loopback server, which shows the command line's own
// share, and once against the real daemon with the sessions stored on disk.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench/bench_roots.hpp"
#include "core/process.hpp"
#include "core/process_run.hpp"
#include "tests/support/fake_engine.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using tavrin::bench::cli_program;

nlohmann::json rows(std::size_t count) {
  auto out = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-%012zx", i, i);
    out.push_back({{"session_id", id},
                   {"name", "Session number " + std::to_string(i)},
                   {"status", i % 3 == 0 ? "running" : "stopped"},
                   {"agent_id", "claude-code"},
                   {"working_directory", "/home/user/projects/repository"},
                   {"kind", "interactive"},
                   {"workflow_name", nullptr},
                   {"created_at", "2024-05-01T10:00:00.123Z"},
                   {"started_at", "2024-05-01T10:00:01Z"},
                   {"completed_at", nullptr},
                   {"archived", i % 10 == 0}});
  }
  return out;
}

// Times `tavrin-cli --root root --json session list`, one run per iteration.
void time_session_list(benchmark::State& state, const std::filesystem::path& root,
                       const std::optional<std::filesystem::path>& home) {
  tavrin::core::SpawnOptions options(cli_program().string(),
                                     {"--root", root.string(), "--json", "session", "list"});
  if (home) options.env_set("HOME", home->string());
  for (auto _ : state) {
    auto ran = tavrin::core::run_with_limit(options, {});
    if (!ran || !ran->status.success()) {
      state.SkipWithError("tavrin-cli failed");
      break;
    }
    benchmark::DoNotOptimize(ran->out.size());
  }
}

void BM_SessionListEndToEnd(benchmark::State& state) {
  tavrin::testing::TempDir root;
  tavrin::testing::FakeEngine engine;
  engine.publish(root.path());
  auto sessions = rows(static_cast<std::size_t>(state.range(0)));
  engine.on("/assistant/sessions/list",
            tavrin::testing::FakeEngine::data({{"sessions", sessions}, {"total", sessions.size()}}));
  time_session_list(state, root.path(), std::nullopt);
}
BENCHMARK(BM_SessionListEndToEnd)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The real daemon on a root with `count` stored sessions, each with a short
// log; stopped with SIGTERM when the benchmark ends.
class LiveDaemon {
 public:
  LiveDaemon(const std::filesystem::path& root, const std::filesystem::path& home) {
    tavrin::core::SpawnOptions options(cli_program().string(), {"--root", root.string(), "run"});
    options.stdin_mode = tavrin::core::Stdio::Null;
    options.stdout_mode = tavrin::core::Stdio::Null;
    options.stderr_mode = tavrin::core::Stdio::Pipe;
    options.env_set("HOME", home.string());
    options.env_remove("TAVRIN_ROOT");
    auto child = tavrin::core::spawn(options);
    if (!child) return;
    child_.emplace(std::move(*child));
    auto err = child_->take_stderr();
    std::string seen;
    char buffer[4096];
    while (seen.find("Daemon ready") == std::string::npos) {
      auto read = err.read_some(buffer);
      if (!read || *read == 0) return;
      seen.append(buffer, *read);
    }
    ready_ = true;
    drain_ = std::thread([fd = std::move(err)]() mutable {
      char sink[4096];
      while (true) {
        auto read = fd.read_some(sink);
        if (!read || *read == 0) break;
      }
    });
  }
  ~LiveDaemon() {
    if (child_) {
      (void)child_->signal(SIGTERM);
      (void)child_->wait();
    }
    if (drain_.joinable()) drain_.join();
  }
  bool ready() const { return ready_; }

 private:
  std::optional<tavrin::core::Child> child_;
  std::thread drain_;
  bool ready_ = false;
};

void BM_SessionListAgainstDaemon(benchmark::State& state) {
  const auto base = tavrin::bench::make_temp("cli-daemon");
  const auto root = base / "root";
  const auto home = base / "home";
  std::filesystem::create_directories(home);
  tavrin::bench::write_sessions(root, static_cast<int>(state.range(0)), 4, 256);
  {
    LiveDaemon daemon(root, home);
    if (!daemon.ready()) {
      state.SkipWithError("the daemon did not start");
    } else {
      time_session_list(state, root, home);
    }
  }
  std::filesystem::remove_all(base);
}
BENCHMARK(BM_SessionListAgainstDaemon)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
