// A prompt sent to a live idle session must reach the agent's input quickly
// (p99 under 1 ms from the call to the turn line on the agent's standard
// input), and no slower by more than a fifth when the session log holds
// 1 GiB: sending never reads the log.
//
// The agent is `cat` behind the Claude Code adapter, so the turn line the
// adapter writes comes straight back on its output and is timed there.
//
// Each send saves the work item durably (synced file, synced folder) before
// the turn goes out, so the figures include the disk's sync time; with the
// data root on a RAM disk (TMPDIR=/dev/shm) they show the send road alone.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/registry.hpp"
#include "adapters/traits.hpp"
#include "bench/bench_percentiles.hpp"
#include "bench/bench_roots.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "engine/app_context.hpp"
#include "engine/dispatcher.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/testing/session_ops_doubles.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {
namespace {

using Clock = std::chrono::steady_clock;
using tavrin::bench::report_percentiles;

class NullSink final : public EventSink {
 public:
  Result<void, EmitError> emit(EngineEvent) override { return {}; }
};

// Never launches: the session is live throughout.
class NoLaunchOps final : public engine::testing::QuietSessionOps {
 public:
  Result<void, std::string> start_session(AppContext&, const core::Uuid&, std::string, MessageInputs,
                                          std::optional<std::string>, std::optional<std::string>) override {
    return unexpected(std::string("no launches here"));
  }
  Result<void, std::string> resume_session(AppContext&, const core::Uuid&, std::optional<std::string>,
                                           std::optional<std::string>, std::optional<std::string>,
                                           std::optional<std::string>) override {
    return unexpected(std::string("no launches here"));
  }
  Result<void, std::string> launch_lifecycle(AppContext&, const core::Uuid&, std::string,
                                             MessageInputs) override {
    return unexpected(std::string("no launches here"));
  }
};

// A session log of about `bytes` bytes of assistant rows of 1 KiB.
void fill_log(const std::filesystem::path& log, std::size_t bytes) {
  std::ofstream out(log, std::ios::binary);
  const std::string text(900, 'x');
  std::size_t written = 0;
  for (std::uint64_t seq = 1; written < bytes; ++seq) {
    const std::string line =
        R"({"id":"r)" + std::to_string(seq) +
        R"(","timestamp":"2024-05-01T10:00:00Z","type":"assistant","content":{"text":")" + text +
        R"("},"sequence":)" + std::to_string(seq) + "}\n";
    out << line;
    written += line.size();
  }
}

// `state.range(0)`: the log's size in MiB before the first send.
void BM_SendToLiveIdleSession(benchmark::State& state) {
  const auto root = tavrin::bench::make_temp("send");
  const auto paths = core::StoragePaths::create(root / "data");
  core::Runtime runtime;
  HostHandles host;
  host.runtime = &runtime;
  auto ctx = AppContext::create(ContextConfig{paths, {}}, std::make_shared<NullSink>(), std::move(host));
  const auto log = root / "session.jsonl";
  fill_log(log, static_cast<std::size_t>(state.range(0)) * 1024 * 1024);

  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.name = "bench";
  item.status = core::WorkItemStatus::Ready;
  item.working_directory = root.string();
  item.created_at = core::now();
  item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", log.string(), {}}};
  item.branch = "main";
  ctx->persist_work_item(item);

  core::SpawnOptions options("/bin/cat", {});
  options.stdin_mode = core::Stdio::Pipe;
  options.stdout_mode = core::Stdio::Pipe;
  auto child = core::spawn(options);
  if (!child) {
    state.SkipWithError("cannot start cat");
    return;
  }
  auto agent = std::make_shared<adapters::ManagedProcess>(std::move(*child));
  auto process_state = std::make_shared<ProcessState>();
  process_state->process = agent;
  ctx->process_manager->with_registry([&](ProcessRegistry& registry) {
    ManagedProcess entry{agent->pid(), registry.next_generation(item.id), process_state, false};
    entry.agent_id = "claude-code";
    entry.adapter =
        adapters::HarnessRegistry::instantiate_adapter(ctx->harness_registry->get("claude-code"), "");
    registry.insert(item.id, std::move(entry));
  });

  SessionService service(ctx);
  NoLaunchOps ops;
  std::vector<double> micros;
  auto ready_again = [&] {
    core::WorkItemFull idle = *ctx->work_items->load(item.id);
    idle.status = core::WorkItemStatus::Ready;
    ctx->persist_work_item(idle);
  };
  // The first send opens the log once for its sequence numbers; it is not timed.
  if (!service.send_message(item.id, "warm up", {}, ops) || !agent->read_line(std::chrono::seconds(5))) {
    state.SkipWithError("the warm-up send failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    ready_again();
    state.ResumeTiming();
    const auto start = Clock::now();
    auto sent = service.send_message(item.id, "run the tests and report", {}, ops);
    auto line = agent->read_line(std::chrono::seconds(5));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!sent || !line || !*line) {
      state.SkipWithError(sent ? "no turn line" : sent.error().display().c_str());
      break;
    }
  }
  report_percentiles(state, micros);
  agent->close_stdin();
  terminate_process_gracefully(*agent);
  ctx.reset();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SendToLiveIdleSession)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace tavrin::engine::sessions
