#pragma once

// While an agent waits for the user (a held permission request, a question,
// an approval) its session shows the status waiting; when the last open
// prompt of the session is settled it goes back to running. The counter
// counts open prompts per session; the status change runs outside its lock.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::prompts {

class PendingPromptCounter {
 public:
  /// Counts one more open prompt; true when it is the session's first.
  bool increment(const core::Uuid& work_item_id);
  /// Counts one prompt settled (never below zero); true when none remains.
  bool decrement(const core::Uuid& work_item_id);
  /// The open prompts of the session.
  std::uint64_t count(const core::Uuid& work_item_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<core::Uuid, std::uint64_t> counts_;
};

/// Under the work item's lock: when its stored status is one of `allowed`,
/// saves it with `next` (cache included) and publishes the updated work item.
/// A missing work item changes nothing.
void transition_session_status(AppContext& ctx, const core::Uuid& work_item_id,
                               std::initializer_list<core::WorkItemStatus> allowed,
                               core::WorkItemStatus next);

/// `increment`, moving a running or ready session to waiting on the first prompt.
void open_prompt(AppContext& ctx, PendingPromptCounter& counter, const core::Uuid& work_item_id);
/// `decrement`, moving a waiting session back to running after the last prompt.
void settle_prompt(AppContext& ctx, PendingPromptCounter& counter, const core::Uuid& work_item_id);

}  // namespace tavrin::engine::prompts
