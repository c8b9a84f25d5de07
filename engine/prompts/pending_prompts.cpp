#include "engine/prompts/pending_prompts.hpp"

#include <algorithm>

#include "engine/app_context.hpp"

namespace tavrin::engine::prompts {

bool PendingPromptCounter::increment(const core::Uuid& work_item_id) {
  std::lock_guard lock(mutex_);
  auto& count = counts_[work_item_id];
  const auto before = count;
  ++count;
  return before == 0;
}

bool PendingPromptCounter::decrement(const core::Uuid& work_item_id) {
  std::lock_guard lock(mutex_);
  auto& count = counts_[work_item_id];
  const auto before = count;
  count = before == 0 ? 0 : before - 1;
  return before < 2;
}

std::uint64_t PendingPromptCounter::count(const core::Uuid& work_item_id) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(work_item_id);
  return it == counts_.end() ? 0 : it->second;
}

void transition_session_status(AppContext& ctx, const core::Uuid& work_item_id,
                               std::initializer_list<core::WorkItemStatus> allowed,
                               core::WorkItemStatus next) {
  auto guard = ctx.work_items->lock_item(work_item_id);
  auto item = ctx.work_items->get(work_item_id);
  if (!item) return;
  if (std::find(allowed.begin(), allowed.end(), item->status) == allowed.end()) return;
  item->status = next;
  ctx.persist_work_item(*item);
  (void)ctx.dispatcher->dispatch(EngineEvent(WorkItemUpdated{*item}));
}

void open_prompt(AppContext& ctx, PendingPromptCounter& counter, const core::Uuid& work_item_id) {
  if (counter.increment(work_item_id)) {
    transition_session_status(ctx, work_item_id, {core::WorkItemStatus::Running, core::WorkItemStatus::Ready},
                              core::WorkItemStatus::Waiting);
  }
}

void settle_prompt(AppContext& ctx, PendingPromptCounter& counter, const core::Uuid& work_item_id) {
  if (counter.decrement(work_item_id)) {
    transition_session_status(ctx, work_item_id, {core::WorkItemStatus::Waiting},
                              core::WorkItemStatus::Running);
  }
}

}  // namespace tavrin::engine::prompts
