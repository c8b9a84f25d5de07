#pragma once

// Retires sub-agent sessions once their delegated work is done: the
// dispatcher shows it every updated work item; a finished sub-agent is
// retired in the background, one retire per work item at a time.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::delegation {

class SubagentRetirer : public std::enable_shared_from_this<SubagentRetirer> {
 public:
  /// Retires one finished sub-agent session (stops its agent, archives it).
  using RetireFn = std::function<void(const core::WorkItemFull&)>;

  /// Retires through `retire` on `runtime`'s blocking pool; `runtime` must
  /// outlive the retirer.
  SubagentRetirer(core::Runtime& runtime, RetireFn retire);

  /// True for a sub-agent session (`subagent_of` set) that is ready and whose
  /// metadata "delegation_status" is "completed" or "failed".
  static bool is_finished_subagent(const core::WorkItemFull& item);

  /// Starts retiring `item` in the background when it is a finished sub-agent
  /// and no retire of it is running; never fails and never waits.
  void observe(const core::WorkItemFull& item);

  /// True while a retire of that work item runs.
  bool retiring(const core::Uuid& work_item_id) const;

 private:
  core::Runtime& runtime_;
  RetireFn retire_;
  mutable std::mutex mutex_;
  std::unordered_set<core::Uuid> in_flight_;
};

}  // namespace tavrin::engine::delegation
