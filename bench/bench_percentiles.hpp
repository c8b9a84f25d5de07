#pragma once

// Latency figures of a benchmark that times each operation on its own.

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace tavrin::bench {

/// Puts the median, the 99th percentile and the maximum of `micros` (one
/// duration in microseconds per operation) into the benchmark's counters.
inline void report_percentiles(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

}  // namespace tavrin::bench
