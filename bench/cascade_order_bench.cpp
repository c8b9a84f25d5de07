// The descendants a disconnect stops, deepest first, worked out from the
// work-items cache: 10,000 cached sessions, every one of them a descendant of
// the disconnected root (ten children each, four levels deep), so the whole
// cache is walked, ranked and sorted. Budget: under 5 ms per computation.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "engine/sessions/session_disconnect.hpp"

namespace tavrin::engine::sessions {
namespace {

constexpr int kItems = 10'000;
constexpr int kFanOut = 10;

std::unique_ptr<engine::work_items::WorkItemCache> delegation_forest(core::Uuid& root) {
  auto cache = std::make_unique<engine::work_items::WorkItemCache>();
  std::vector<core::Uuid> ids;
  ids.reserve(kItems);
  for (int n = 0; n < kItems; ++n) {
    core::WorkItemFull item;
    item.id = core::Uuid::new_v4();
    item.name = "delegate";
    item.created_at = core::now();
    core::AgentBinding agent{"codex", std::nullopt, {}};
    // Item n's parent is item (n - 1) / kFanOut: a complete ten-way tree.
    if (n > 0)
      agent.harness_state.metadata["parent_work_item_id"] =
          core::JsonValue(nlohmann::json(ids[(n - 1) / kFanOut].to_string()));
    item.kind = core::InteractiveKind{std::move(agent)};
    ids.push_back(item.id);
    cache->put(std::move(item));
  }
  root = ids.front();
  return cache;
}

void BM_DelegationCascadeOrder(benchmark::State& state) {
  core::Uuid root;
  const auto cache = delegation_forest(root);
  for (auto _ : state) {
    auto order = delegation_cascade_order(*cache, root);
    if (order.size() != kItems - 1) state.SkipWithError("not every descendant was listed");
    benchmark::DoNotOptimize(order);
  }
}
BENCHMARK(BM_DelegationCascadeOrder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::engine::sessions
