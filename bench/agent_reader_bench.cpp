// Agent output through the reader: Codex app-server lines read from a real
// child process, parsed by the Codex adapter, appended as rows and dispatched
// as events. Targets: 50,000 lines/s or more for one session, and under 1 ms
// at p99 from a line leaving the agent to its event being dispatched, with
// one session and with 20 at once.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "adapters/codex/codex_adapter.hpp"
#include "adapters/managed_process.hpp"
#include "bench/bench_percentiles.hpp"
#include "core/process.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/dispatcher.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavrin::bench::report_percentiles;

// Counts the message events per session and, for lines that carry their
// send time, how long each took to arrive.
class MeasuringSink : public EventSink {
 public:
  Result<void, EmitError> emit(EngineEvent event) override {
    const SessionEvent* session = event.session();
    if (!session || session->kind != SessionEventKind::Message) return {};
    const auto arrived = Clock::now().time_since_epoch().count();
    const json& row = *session->message;
    std::lock_guard lock(mutex_);
    if (row.contains("content") && row["content"].contains("text")) {
      const std::string& text = row["content"]["text"].get_ref<const std::string&>();
      if (text.starts_with("t="))
        latencies_us_.push_back(static_cast<double>(arrived - std::stoll(text.substr(2))) / 1000.0);
    }
    if (++counts_[session->work_item_id] == target_) cv_.notify_all();
    return {};
  }
  void expect(std::size_t each) {
    std::lock_guard lock(mutex_);
    target_ = each;
  }
  void wait_for(const std::vector<core::Uuid>& ids, std::size_t each) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] {
      return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return counts_[id] >= each; });
    });
  }
  std::vector<double> take_latencies() {
    std::lock_guard lock(mutex_);
    return std::exchange(latencies_us_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::unordered_map<core::Uuid, std::size_t> counts_;
  std::vector<double> latencies_us_;
  std::size_t target_ = 0;
};

std::string agent_message_line(std::size_t i, const std::string& text) {
  return json{{"jsonrpc", "2.0"},
              {"method", "item/completed"},
              {"params",
               {{"threadId", "thr"},
                {"turnId", "turn"},
                {"item", {{"type", "agentMessage"}, {"id", "m" + std::to_string(i)}, {"text", text}}}}}}
      .dump();
}

// One session: its work item, writer, adapter, agent process and reader.
struct Session {
  core::WorkItemFull item;
  std::shared_ptr<adapters::codex::CodexAdapter> adapter;
  std::shared_ptr<adapters::ManagedProcess> process;
  std::shared_ptr<engine::sessions::reader::StdoutReader> reader;
  core::OneShotSender<bool> gate;
};

class Bench {
 public:
  Bench() {
    std::filesystem::create_directories(dir_ / "work-items");
    repository_ = std::make_shared<engine::work_items::WorkItemRepository>(dir_ / "work-items");
    dispatcher_ = std::make_shared<Dispatcher>(sink_, std::nullopt);
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A session whose agent is `/bin/sh -c script`.
  Session start(const std::string& script) {
    Session s;
    s.item.id = core::Uuid::new_v4();
    s.item.name = "bench";
    s.item.status = core::WorkItemStatus::Running;
    s.item.created_at = core::now();
    s.item.kind = core::InteractiveKind{
        core::AgentBinding{"codex", (dir_ / (s.item.id.to_string() + ".jsonl")).string(), {}}};
    (void)repository_->save(s.item);
    {
      std::unique_lock lock(cache_->mutex);
      cache_->put(s.item);
    }
    s.adapter = std::make_shared<adapters::codex::CodexAdapter>();
    s.adapter->state().root_thread_id.set("thr");
    s.adapter->state().active_turn_id.set("turn");

    core::SpawnOptions options("/bin/sh", {"-c", script});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    s.process = std::make_shared<adapters::ManagedProcess>(std::move(core::spawn(options).value()));

    engine::sessions::reader::ReaderServices services;
    services.work_item_id = s.item.id;
    services.generation = 1;
    services.adapter = s.adapter;
    services.adapter_family = adapters::AdapterFamily::Codex;
    services.agent_stdin = s.process;
    services.processes = processes_;
    auto writer = engine::sessions::SessionWriter::open(s.item.id.to_string(), *s.item.session_path(),
                                                        sequences_, log_services_);
    services.session_writer = std::make_shared<engine::sessions::SessionWriter>(std::move(writer.value()));
    services.dispatcher = dispatcher_;
    services.work_items = repository_;
    services.work_item_cache = cache_;
    processes_->with_registry([&](engine::sessions::ProcessRegistry& registry) {
      engine::sessions::ManagedProcess entry;
      entry.pid = s.process->pid();
      entry.generation = 1;
      entry.superseded = services.superseded;
      entry.adapter = s.adapter;
      registry.insert(s.item.id, std::move(entry));
    });
    auto [gate, gate_rx] = core::oneshot<bool>();
    s.gate = std::move(gate);
    engine::sessions::reader::StdoutReaderConfig config;
    config.services = std::move(services);
    config.registered_rx = std::move(gate_rx);
    s.reader = engine::sessions::reader::StdoutReader::start(std::move(config));
    return s;
  }

  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("tavrin-reader-bench-" + std::to_string(::getpid()));
  std::shared_ptr<MeasuringSink> sink_ = std::make_shared<MeasuringSink>();
  std::shared_ptr<engine::work_items::WorkItemRepository> repository_;
  engine::work_items::SharedWorkItemCache cache_ = std::make_shared<engine::work_items::WorkItemCache>();
  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<engine::sessions::ProcessManager> processes_ =
      std::make_shared<engine::sessions::ProcessManager>(nullptr);
  std::shared_ptr<cloud::SequenceManager> sequences_ = std::make_shared<cloud::SequenceManager>();
  std::shared_ptr<engine::sessions::SessionLogServices> log_services_ = [] {
    auto services = std::make_shared<engine::sessions::SessionLogServices>();
    services->outlines = std::make_shared<engine::sessions::SessionOutlineRegistries>();
    return services;
  }();
};

// Throughput: each agent prints its lines as fast as it can; the clock runs
// from the release of the readers to the last event dispatched.
void BM_ReaderThroughput(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kLines = 20'000;
  const std::string text(120, 'x');
  std::size_t total = 0;
  double seconds = 0;
  for (auto _ : state) {
    Bench bench;
    const auto file = bench.dir_ / "lines.jsonl";
    {
      std::ofstream out(file);
      for (std::size_t i = 0; i < kLines; ++i) out << agent_message_line(i, text) << '\n';
    }
    std::vector<Session> all;
    std::vector<core::Uuid> ids;
    for (std::size_t i = 0; i < sessions; ++i) {
      all.push_back(bench.start("exec cat '" + file.string() + "'"));
      ids.push_back(all.back().item.id);
    }
    bench.sink_->expect(kLines);
    const auto start = Clock::now();
    for (auto& s : all) (void)s.gate.send(true);
    bench.sink_->wait_for(ids, kLines);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    total += kLines * sessions;
    for (auto& s : all) s.reader->wait_finished();
  }
  state.counters["lines_per_s"] = static_cast<double>(total) / seconds;
  state.counters["lines_per_s_per_session"] =
      static_cast<double>(total) / seconds / static_cast<double>(sessions);
}
BENCHMARK(BM_ReaderThroughput)
    ->Arg(1)
    ->Arg(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Latency: each agent relays lines stamped with their send time, 2,000 a
// second; the latency is from the write into the agent to the event.
void BM_ReaderLatency(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kLines = 2'000;
  const auto kInterval = std::chrono::microseconds(500);
  std::vector<double> latencies;
  for (auto _ : state) {
    Bench bench;
    std::vector<Session> all;
    std::vector<core::Uuid> ids;
    for (std::size_t i = 0; i < sessions; ++i) {
      all.push_back(bench.start("exec cat"));
      ids.push_back(all.back().item.id);
    }
    bench.sink_->expect(kLines);
    for (auto& s : all) (void)s.gate.send(true);
    std::vector<std::thread> feeders;
    for (auto& s : all) {
      feeders.emplace_back([&s, kInterval] {
        auto next = Clock::now();
        for (std::size_t i = 0; i < kLines; ++i) {
          next += kInterval;
          std::this_thread::sleep_until(next);
          const auto sent = Clock::now().time_since_epoch().count();
          (void)s.process->write_line(agent_message_line(i, "t=" + std::to_string(sent)));
        }
      });
    }
    for (auto& feeder : feeders) feeder.join();
    bench.sink_->wait_for(ids, kLines);
    auto measured = bench.sink_->take_latencies();
    latencies.insert(latencies.end(), measured.begin(), measured.end());
    for (auto& s : all) {
      s.process->close_stdin();
      s.reader->wait_finished();
    }
  }
  report_percentiles(state, std::move(latencies));
}
BENCHMARK(BM_ReaderLatency)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The Codex parser alone on the same line.
void BM_CodexParseLine(benchmark::State& state) {
  adapters::codex::CodexAdapter adapter;
  adapter.state().root_thread_id.set("thr");
  adapter.state().active_turn_id.set("turn");
  const std::string line = agent_message_line(1, std::string(120, 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(adapter.parse_line(line));
}
BENCHMARK(BM_CodexParseLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin::engine::sessions::reader
