// The session view's history reads must cost the same at the end of a 1 GiB
// log as of a small one: a backward page reads one chunk from the end, and a
// read of the last 5,000 lines seeks through the log's line index instead of
// reading from line 1.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/bench_roots.hpp"
#include "core/storage/line_index.hpp"
#include "engine/sessions/message_history.hpp"

namespace tavrin::engine::sessions {
namespace {

constexpr std::size_t kRowBytes = 1024;  // with its newline
constexpr std::uint64_t kBlockRows = 4096;

// One conversation row of exactly kRowBytes - 1 bytes.
std::string make_row(std::uint64_t n) {
  char head[200];
  const int length =
      std::snprintf(head, sizeof head,
                    R"({"id":"r%llu","timestamp":"2026-01-02T03:04:05.123Z","type":"assistant",)"
                    R"("content":{"text":")",
                    static_cast<unsigned long long>(n));
  std::string row(head, static_cast<std::size_t>(length));
  static constexpr std::string_view kWords = "the quick brown fox jumps over the lazy dog ";
  const std::string tail = R"("},"sequence":)" + std::to_string(n) + "}";
  const std::size_t text_bytes = kRowBytes - 1 - row.size() - tail.size();
  for (std::size_t i = 0; i < text_bytes; ++i) row += kWords[(i + n) % kWords.size()];
  return row + tail;
}

// A log of `bytes` bytes in a folder removed at exit; written fast by
// repeating one block of rows.
class GeneratedLog {
 public:
  GeneratedLog(const std::string& name, std::uint64_t bytes) : dir_(bench::make_temp(name)) {
    path_ = dir_ / "session.jsonl";
    std::string block;
    for (std::uint64_t n = 0; n < kBlockRows; ++n) block += make_row(n) + "\n";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    for (std::uint64_t written = 0; written < bytes; written += block.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - written));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    ::close(fd);
    lines_ = bytes / kRowBytes;
  }
  ~GeneratedLog() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t lines() const { return lines_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::uint64_t lines_ = 0;
};

const GeneratedLog& small_log() {
  static const GeneratedLog log("history-1m", 1ull << 20);
  return log;
}

const GeneratedLog& big_log() {
  static const GeneratedLog log("history-1g", 1ull << 30);
  return log;
}

void BM_GetMessagesPage(benchmark::State& state, const GeneratedLog& (*log)()) {
  const auto& path = log().path();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = read_messages_page(path, std::nullopt, 100, RowProjection::None);
    if (!page) state.SkipWithError(page.error().display().c_str());
    rows = page->messages.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_GetMessagesPage, log_1MiB, small_log)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetMessagesPage, log_1GiB, big_log)->Unit(benchmark::kMicrosecond);

void BM_GetMessagesPagePreview(benchmark::State& state, const GeneratedLog& (*log)()) {
  const auto& path = log().path();
  for (auto _ : state) {
    auto page = read_messages_page(path, std::nullopt, 100, RowProjection::Preview);
    if (!page) state.SkipWithError(page.error().display().c_str());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK_CAPTURE(BM_GetMessagesPagePreview, log_1GiB, big_log)->Unit(benchmark::kMicrosecond);

// The last 5,000 lines, or all of a smaller log.
std::vector<core::storage::LineRun> last_lines(const GeneratedLog& log, std::uint64_t count) {
  count = std::min(count, log.lines());
  return select_range_lines({{log.lines() - count + 1, log.lines()}});
}

// The last 5,000 lines through the line index, built before timing starts
// and only checked for growth on each read.
void BM_GetMessagesRangesIndexed(benchmark::State& state, const GeneratedLog& (*log)()) {
  const auto runs = last_lines(log(), MAX_RANGE_LINES);
  core::storage::LineIndexCache indexes;
  if (!read_messages_ranges(log().path(), runs, false, &indexes)) state.SkipWithError("read failed");
  std::size_t rows = 0;
  for (auto _ : state) {
    auto read = read_messages_ranges(log().path(), runs, false, &indexes);
    if (!read) state.SkipWithError(read.error().display().c_str());
    rows = read->size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_GetMessagesRangesIndexed, log_1MiB, small_log)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetMessagesRangesIndexed, log_1GiB, big_log)->Unit(benchmark::kMillisecond);

// The same lines read forwards from line 1, the reference path.
void BM_GetMessagesRangesFromStart(benchmark::State& state, const GeneratedLog& (*log)()) {
  const auto runs = last_lines(log(), MAX_RANGE_LINES);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto read = read_messages_ranges(log().path(), runs, false);
    if (!read) state.SkipWithError(read.error().display().c_str());
    rows = read->size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_GetMessagesRangesFromStart, log_1MiB, small_log)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetMessagesRangesFromStart, log_1GiB, big_log)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The one scan that builds a log's index from nothing.
void BM_LineIndexBuild(benchmark::State& state) {
  const std::vector<core::storage::LineRun> runs = {{1, 1}};
  for (auto _ : state) {
    core::storage::LineIndexCache indexes;
    auto read = indexes.read_lines(big_log().path(), runs);
    if (!read) state.SkipWithError(read.error().display().c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_LineIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tavrin::engine::sessions
