// The engine context's operations on the sessions of assistants: moving a
// ready session to running, and listing an assistant's stored sessions.

#include "engine/app_context.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/work_items/work_item_file.hpp"

namespace tavrin::engine {

void AppContext::mark_session_running(const core::Uuid& work_item_id) {
  {
    // A fast path only: the stored status read under the store lock decides.
    std::shared_lock lock(work_item_cache->mutex);
    auto it = work_item_cache->items().find(work_item_id);
    if (it != work_item_cache->items().end() && it->second.status != core::WorkItemStatus::Ready) return;
  }
  auto store_lock = work_items->lock_item(work_item_id);
  std::optional<assistants::AssistantWakeContext> wake_context;
  auto wake = assistant_wake.get();
  if (wake) wake_context = wake->note_session_status_change(work_item_id);
  auto record = work_items->load(work_item_id);
  if (!record || record->status != core::WorkItemStatus::Ready) return;
  record->status = core::WorkItemStatus::Running;
  record->last_active_at = core::now();
  persist_work_item(*record);
  if (wake_context) wake->on_session_turn_event(*wake_context);
  for (auto& event : std::vector<EngineEvent>{EngineEvent(WorkItemUpdated{*record})}) {
    (void)dispatcher->dispatch(std::move(event));
  }
  if (wake_context) wake->spawn_delegation_inbox_wakes(*wake_context);
}

Result<std::vector<AssistantSessionEntry>, std::string> AppContext::list_assistant_sessions(
    std::string_view assistant_id) const {
  engine::work_items::WorkItemFilter filter;
  filter.kind = "assistant";
  auto loaded = work_items->load_work_items_from_dir(filter);
  if (!loaded) return unexpected(loaded.error().display());
  std::vector<AssistantSessionEntry> entries;
  for (auto& item : drop_hidden_work_items(std::move(*loaded))) {
    const auto* assistant = std::get_if<core::AssistantKind>(&item.kind);
    if (!assistant || assistant->assistant_id != assistant_id) continue;
    const core::SystemTime activity = item.last_active_at.value_or(item.created_at);
    entries.push_back({std::move(item), activity});
  }
  return entries;
}

}  // namespace tavrin::engine
