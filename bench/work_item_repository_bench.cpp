// Listing reads and parses every item file on every call; with a thousand
// items it must stay well inside the work-item listing's 50 ms budget.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine {
namespace {

// A realistic record: an interactive session with a task, a branch and a
// little harness metadata.
core::WorkItemFull make_item(int n) {
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.project_id = *core::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  item.name = "Session " + std::to_string(n) + ": tidy the build scripts";
  item.status = n % 3 == 0 ? core::WorkItemStatus::Running : core::WorkItemStatus::Stopped;
  item.branch = "tavrin/session-" + std::to_string(n);
  item.base_commit_sha = "0123456789abcdef0123456789abcdef01234567";
  item.working_directory = "/home/user/projects/app/.worktrees/session-" + std::to_string(n);
  item.created_at = core::SystemTime(std::chrono::seconds(1'700'000'000 + n));
  item.last_active_at = item.created_at;
  item.archived = n % 10 == 0;
  item.file_changes = {3, 120, 40};
  core::AgentBinding agent{"claude-code", "/home/user/.tavrin/claude/sessions/s.jsonl", {}};
  agent.harness_state.conversation_id = "c0ffee-" + std::to_string(n);
  agent.harness_state.context_generation = 2;
  agent.harness_state.metadata["delegation_attempt_id"] = nlohmann::json("attempt-1");
  item.kind = core::InteractiveKind{agent};
  item.current_model = "opus";
  item.permission_mode = "default";
  item.linked_task =
      core::LinkedTaskRef{"linear", "main", "T-1", "ENG-1", "Tidy the build", "https://example", {}};
  return item;
}

void BM_ListThousandItems(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-items-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  const std::filesystem::path root = pattern;
  engine::work_items::WorkItemRepository repository(root / "work-items");
  for (int n = 0; n < 1000; ++n) {
    if (!repository.save(make_item(n))) std::abort();
  }
  for (auto _ : state) {
    auto items = repository.list(engine::work_items::WorkItemFilter{});
    benchmark::DoNotOptimize(items);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ListThousandItems)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::engine
