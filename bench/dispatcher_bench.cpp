// The dispatcher sits on the road of every row an agent writes: with a no-op
// sink and a full work-item cache it must pass 200,000 session rows a second.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "engine/dispatcher.hpp"

namespace tavrin::engine {
namespace {

constexpr std::size_t kCachedItems = 1000;
constexpr std::size_t kRowBytes = 1024;

class NoopSink : public EventSink {
 public:
  Result<void, EmitError> emit(EngineEvent event) override {
    benchmark::DoNotOptimize(&event);
    return {};
  }
  Result<void, EmitError> emit_with_generation(EngineEvent event, std::optional<std::uint64_t>) override {
    benchmark::DoNotOptimize(&event);
    return {};
  }
};

// One row value whose compact JSON text is about kRowBytes long.
nlohmann::json make_row(std::string_view type, std::uint64_t sequence) {
  nlohmann::json row = {{"id", "6f1c2d3e-4b5a-4c6d-8e7f-8091a2b3c4d5"},
                        {"timestamp", "2026-01-02T03:04:05.123Z"},
                        {"type", type},
                        {"sequence", sequence},
                        {"content", {{"text", ""}}}};
  const std::size_t head = row.dump().size();
  std::string text;
  static constexpr std::string_view kWords = "the quick brown fox jumps over the lazy dog ";
  while (head + text.size() < kRowBytes) text += kWords[text.size() % kWords.size()];
  row["content"]["text"] = std::move(text);
  return row;
}

struct Fixture {
  Fixture() {
    auto [sender, receiver] = core::broadcast<StateNotice>(256);
    dispatcher = std::make_unique<Dispatcher>(std::make_shared<NoopSink>(), DispatcherState{cache, sender});
    for (std::size_t i = 0; i < kCachedItems; ++i) {
      core::WorkItemFull item;
      item.id = core::Uuid::new_v4();
      item.name = "session " + std::to_string(i);
      item.status = core::WorkItemStatus::Running;
      item.kind =
          core::InteractiveKind{core::AgentBinding{i % 2 ? "codex" : "claude-code", std::nullopt, {}}};
      item.agent()->harness_state.context_generation = 3;
      ids.push_back(item.id);
      cache->put(std::move(item));
    }
  }

  engine::work_items::SharedWorkItemCache cache = std::make_shared<engine::work_items::WorkItemCache>();
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<core::Uuid> ids;
};

// The agent output reader's road: rows published with their generation.
void BM_DispatchAssistantRows(benchmark::State& state) {
  Fixture fixture;
  const nlohmann::json row = make_row("assistant", 42);
  std::size_t n = 0;
  for (auto _ : state) {
    const core::Uuid& id = fixture.ids[n++ % kCachedItems];
    auto result =
        fixture.dispatcher->dispatch_with_generation(3, SessionEvent{SessionEventKind::Message, id, row});
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRowBytes));
}
BENCHMARK(BM_DispatchAssistantRows);

// Tool calls take the adapter-family stamp on top.
void BM_DispatchToolRows(benchmark::State& state) {
  Fixture fixture;
  const nlohmann::json row = make_row("tool_use", 43);
  std::size_t n = 0;
  for (auto _ : state) {
    const core::Uuid& id = fixture.ids[n++ % kCachedItems];
    auto result = fixture.dispatcher->dispatch(SessionEvent{SessionEventKind::Message, id, row});
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DispatchToolRows);

// Many publishers at once share the cache's read lock.
void BM_DispatchAssistantRowsThreaded(benchmark::State& state) {
  static Fixture* fixture = nullptr;
  if (state.thread_index() == 0) fixture = new Fixture;
  const nlohmann::json row = make_row("assistant", 44);
  std::size_t n = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    const core::Uuid& id = fixture->ids[n++ % kCachedItems];
    auto result =
        fixture->dispatcher->dispatch_with_generation(3, SessionEvent{SessionEventKind::Message, id, row});
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (state.thread_index() == 0) {
    delete fixture;
    fixture = nullptr;
  }
}
BENCHMARK(BM_DispatchAssistantRowsThreaded)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace tavrin::engine
