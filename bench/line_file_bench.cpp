// Line-file reads must cost the same at the end of a 1 GiB log as of a small
// one; appends must keep up with a busy agent.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/storage/line_file.hpp"

namespace tavrin::core::storage {
namespace {

constexpr std::size_t kRowBytes = 1024;  // with its newline

// One session-log-like row of exactly kRowBytes - 1 bytes.
std::string make_row(std::uint64_t n) {
  char head[160];
  int length = std::snprintf(head, sizeof head,
                             R"({"sequence":%llu,"type":"assistant","timestamp":"2026-01-02T03:04:05.123Z",)"
                             R"("content":[{"type":"text","text":")",
                             static_cast<unsigned long long>(n));
  std::string row(head, static_cast<std::size_t>(length));
  static constexpr std::string_view kWords = "the quick brown fox jumps over the lazy dog ";
  const std::size_t text_bytes = kRowBytes - 1 - row.size() - 4;  // closing "}]}
  for (std::size_t i = 0; i < text_bytes; ++i) row += kWords[(i + n) % kWords.size()];
  row += "\"}]}";
  return row;
}

// Builds (once) a log of `rows` rows at `path`; an existing file of the right
// size is reused across runs.
std::filesystem::path log_file(const std::filesystem::path& path, std::uint64_t rows) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == rows * kRowBytes && !ec) return path;
  auto temp = path;
  temp += ".partial";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::string buffer;
  buffer.reserve(8 << 20);
  for (std::uint64_t n = 0; n < rows; ++n) {
    buffer += make_row(n);
    buffer += '\n';
    if (buffer.size() + kRowBytes > buffer.capacity() || n + 1 == rows) {
      if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) std::abort();
      buffer.clear();
    }
  }
  ::close(fd);
  std::filesystem::rename(temp, path);
  return path;
}

const std::filesystem::path& big_log() {
  static const std::filesystem::path path = log_file("/tmp/tavrin-bench-1g.jsonl", (1ull << 30) / kRowBytes);
  return path;
}

const std::filesystem::path& small_log() {
  static const std::filesystem::path path = log_file("/tmp/tavrin-bench-1m.jsonl", (1ull << 20) / kRowBytes);
  return path;
}

void BM_PageNewest(benchmark::State& state, const std::filesystem::path& (*log)()) {
  const auto& path = log();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = read_jsonl_page(path, std::nullopt, 100);
    if (!page) state.SkipWithError(page.error().display().c_str());
    rows = page->rows.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}
BENCHMARK_CAPTURE(BM_PageNewest, log_1MiB, small_log)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PageNewest, log_1GiB, big_log)->Unit(benchmark::kMicrosecond);

void BM_TailNewest(benchmark::State& state, const std::filesystem::path& (*log)()) {
  const auto& path = log();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto tail = read_jsonl_tail(path, 100);
    if (!tail) state.SkipWithError(tail.error().display().c_str());
    rows = tail->size();
    benchmark::DoNotOptimize(tail);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}
BENCHMARK_CAPTURE(BM_TailNewest, log_1MiB, small_log)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TailNewest, log_1GiB, big_log)->Unit(benchmark::kMicrosecond);

// A page walk through cursors deep into the big log: each page costs the same.
void BM_PageAtCursor(benchmark::State& state) {
  const auto& path = big_log();
  const std::uint64_t before = (std::filesystem::file_size(path) / 2 / kRowBytes) * kRowBytes;
  for (auto _ : state) {
    auto page = read_jsonl_page(path, before, 100);
    if (!page) state.SkipWithError(page.error().display().c_str());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PageAtCursor)->Unit(benchmark::kMicrosecond);

// The JSON parse alone of 64 rows: the bulk of a page's cost.
void BM_ParseRows(benchmark::State& state) {
  std::vector<std::string> rows;
  for (int n = 0; n < 64; ++n) rows.push_back(make_row(n));
  for (auto _ : state) {
    for (const auto& row : rows) benchmark::DoNotOptimize(parse_json_line(row));
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetBytesProcessed(state.iterations() * 64 * static_cast<std::int64_t>(kRowBytes));
}
BENCHMARK(BM_ParseRows)->Unit(benchmark::kMicrosecond);

std::filesystem::path append_target() {
  auto path = std::filesystem::temp_directory_path() / ("tavrin-bench-append-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  return path;
}

// The append rule as a one-off: open, two writes, close.
void BM_AppendLine(benchmark::State& state) {
  const auto path = append_target();
  const std::string row = make_row(7);
  for (auto _ : state) {
    if (!append_jsonl_line(path, row)) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(path);
}
BENCHMARK(BM_AppendLine);

// A writer that keeps its log open, as a running agent's writer does.
void BM_AppendOpenFile(benchmark::State& state) {
  const auto path = append_target();
  const std::string row = make_row(7);
  auto file = JsonlFile::open(path);
  if (!file) state.SkipWithError(file.error().display().c_str());
  for (auto _ : state) {
    if (!file->append_line(row)) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(path);
}
BENCHMARK(BM_AppendOpenFile);

}  // namespace
}  // namespace tavrin::core::storage
