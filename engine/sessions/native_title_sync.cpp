#include "engine/sessions/native_title_sync.hpp"

#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::native_title_sync";

std::string source_text(const std::optional<core::NameSource>& source) {
  if (!source) return "None";
  for (const auto& [value, name] : enum_names(core::NameSource{})) {
    if (value == *source) return std::string(name);
  }
  return "None";
}

}  // namespace

void sync_native_session_title(bool check_generation, std::uint64_t expected_generation,
                               engine::work_items::WorkItemRepository& work_items, ProcessManager& processes,
                               const std::string& title, const core::Uuid& work_item_id,
                               core::NameSource expected_source) {
  const std::string id = work_item_id.to_string();
  std::shared_ptr<adapters::AgentAdapter> adapter;
  std::shared_ptr<ProcessState> state;
  processes.with_registry([&](ProcessRegistry& registry) {
    auto it = registry.processes.find(work_item_id);
    if (it == registry.processes.end()) return;
    if (check_generation && it->second.generation != expected_generation) return;
    adapter = it->second.adapter;
    state = it->second.state;
  });
  if (!adapter || !state || !state->process) return;

  core::LockGuard item_lock = work_items.lock_item(work_item_id);
  auto item = work_items.load(work_item_id);
  if (!item) {
    log::warn(kTarget, "native session title sync: failed to reload {}: {}", id, item.error().display());
    return;
  }
  if (item->name != title || item->name_source != expected_source) {
    log::debug(kTarget,
               "native session title sync: skipped obsolete {} title {} for {} (canonical={}, source={})",
               source_text(expected_source), title, id, item->name, source_text(item->name_source));
    return;
  }
  core::LockGuard process_lock = state->lock->lock();
  if (auto set = adapter->set_conversation_title(*state->process, title); !set)
    log::warn(kTarget, "native session title sync: failed for {}: {}", id, set.error().display());
}

}  // namespace tavrin::engine::sessions
