// Appends through the session writer must keep up with many busy agents at
// once (100,000 rows/s or more, p99 under 200 µs on one session), and the
// start-up recovery of sequence numbers over 1,000 logs of 1 MiB must stay
// under a second.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_percentiles.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::engine::sessions {
namespace {

using Clock = std::chrono::steady_clock;
using tavrin::bench::report_percentiles;

// An assistant row whose line is about 1 KiB.
core::SessionRow kib_row() {
  static const std::string text = [] {
    std::string words;
    static constexpr std::string_view kWords = "the quick brown fox jumps over the lazy dog ";
    while (words.size() < 880) words += kWords;
    return words;
  }();
  return core::SessionRow::make(core::RowType::Assistant, core::TextContent{text, std::nullopt});
}

std::filesystem::path bench_dir(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tavrin-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

std::shared_ptr<engine::sessions::SessionLogServices> make_services() {
  auto services = std::make_shared<engine::sessions::SessionLogServices>();
  services->outlines = std::make_shared<engine::sessions::SessionOutlineRegistries>();
  return services;
}

// One session, one writer, rows of 1 KiB; each append timed on its own.
void BM_AppendOneSession(benchmark::State& state) {
  const auto dir = bench_dir("append-one");
  auto sequences = std::make_shared<cloud::SequenceManager>();
  auto writer = engine::sessions::SessionWriter::open("s", dir / "s.jsonl", sequences, make_services());
  if (!writer) {
    state.SkipWithError(writer.error().display().c_str());
    return;
  }
  const core::SessionRow row = kib_row();
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto appended = writer->append(row);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!appended) state.SkipWithError(appended.error().display().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(to_json_line(row).size() + 1));
  report_percentiles(state, micros);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendOneSession)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Fifty sessions appended in parallel, one thread and one writer each; every
// iteration appends 2,000 rows per session.
void BM_AppendFiftySessions(benchmark::State& state) {
  constexpr int kSessions = 50;
  constexpr int kRowsEach = 2000;
  const core::SessionRow row = kib_row();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto dir = bench_dir("append-fifty");
    auto sequences = std::make_shared<cloud::SequenceManager>();
    auto services = make_services();
    std::vector<std::vector<double>> per_thread(kSessions);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < kSessions; ++t) {
      threads.emplace_back([&, t] {
        std::string id = "s";
        id += std::to_string(t);
        auto writer = engine::sessions::SessionWriter::open(id, dir / (id + ".jsonl"), sequences, services);
        if (!writer) std::abort();
        per_thread[t].reserve(kRowsEach);
        for (int i = 0; i < kRowsEach; ++i) {
          const auto before = Clock::now();
          if (!writer->append(row)) std::abort();
          per_thread[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    for (const auto& samples : per_thread) micros.insert(micros.end(), samples.begin(), samples.end());
    std::filesystem::remove_all(dir);
  }
  state.SetItemsProcessed(state.iterations() * kSessions * kRowsEach);
  report_percentiles(state, micros);
}
BENCHMARK(BM_AppendFiftySessions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The JSON text of a 1 KiB row: built once per append.
void BM_RowLine(benchmark::State& state) {
  core::SessionRow row = kib_row();
  row.sequence = 123456;
  for (auto _ : state) benchmark::DoNotOptimize(to_json_line(row));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowLine)->Unit(benchmark::kMicrosecond);

// 1,000 logs of 1 MiB of 1 KiB rows, made once and reused across runs.
std::vector<std::pair<std::string, std::string>> recovery_logs() {
  static const auto logs = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavrin-bench-recovery";
    std::filesystem::create_directories(dir);
    core::SessionRow row = kib_row();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n = 0; n < 1000; ++n) {
      const std::string id = "session-" + std::to_string(n);
      const auto path = dir / (id + ".jsonl");
      pairs.emplace_back(id, path.string());
      std::error_code ec;
      if (std::filesystem::file_size(path, ec) >= (1u << 20) && !ec) continue;
      std::string text;
      for (std::uint64_t seq = 1; text.size() < (1u << 20); ++seq) {
        row.sequence = seq;
        text += to_json_line(row);
        text += '\n';
      }
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
      ::close(fd);
    }
    return pairs;
  }();
  return logs;
}

void BM_RecoverThousandLogs(benchmark::State& state) {
  const auto logs = recovery_logs();
  std::uint64_t max_seq = 0;
  for (auto _ : state) {
    cloud::SequenceManager sequences;
    const cloud::RecoveryStats stats = sequences.recover_sessions(logs);
    if (stats.recovered != logs.size()) state.SkipWithError("not every log was recovered");
    max_seq = stats.max_seq;
  }
  state.counters["logs"] = static_cast<double>(logs.size());
  state.counters["max_seq"] = static_cast<double>(max_seq);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(logs.size()) * (1 << 20));
}
BENCHMARK(BM_RecoverThousandLogs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The scan of one 1 MiB log on one thread.
void BM_ScanOneLog(benchmark::State& state) {
  const auto logs = recovery_logs();
  for (auto _ : state) benchmark::DoNotOptimize(engine::sessions::max_sequence_in_log(logs.front().second));
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_ScanOneLog)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin::engine::sessions
