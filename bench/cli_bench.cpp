// `tavrin-cli --json session list` end to end: the program started as a child
// process, discovery and one list request against a loopback engine holding
// no sessions or 10,000. The engine here is the test double of the loopback
// server, so the figures show the command line's own share.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/tests/support/fake_engine.hpp"
#include "cli/tests/support/temp_root.hpp"
#include "core/process_run.hpp"

namespace {

std::filesystem::path cli_program() {
  if (const char* build = std::getenv("TAVRIN_BUILD_DIR"))
    return std::filesystem::path(build) / "cli" / "tavrin-cli";
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "cli" / "tavrin-cli";
}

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

void BM_SessionListEndToEnd(benchmark::State& state) {
  tavrin::testing::TempRoot root;
  tavrin::testing::FakeEngine engine;
  engine.publish(root.path());
  auto sessions = rows(static_cast<std::size_t>(state.range(0)));
  engine.on("/assistant/sessions/list",
            tavrin::testing::FakeEngine::data({{"sessions", sessions}, {"total", sessions.size()}}));
  tavrin::core::SpawnOptions options(cli_program().string(),
                                     {"--root", root.str(), "--json", "session", "list"});
  for (auto _ : state) {
    auto ran = tavrin::core::run_with_limit(options, {});
    if (!ran || !ran->status.success()) {
      state.SkipWithError("tavrin-cli failed");
      break;
    }
    benchmark::DoNotOptimize(ran->out.size());
  }
}
BENCHMARK(BM_SessionListEndToEnd)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
