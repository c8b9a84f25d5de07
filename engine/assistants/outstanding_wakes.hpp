#pragma once

// The channel wake handler's table of sessions it woke for channel messages.
// The dispatcher keeps it in step with the sessions' status; the handler's
// loop runs again whenever the wake-up version moves.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/notify.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::assistants {

class OutstandingWakes {
 public:
  OutstandingWakes() = default;
  OutstandingWakes(const OutstandingWakes&) = delete;
  OutstandingWakes& operator=(const OutstandingWakes&) = delete;

  /// Records a session the handler just woke, not yet started.
  void track(const core::Uuid& work_item_id);

  /// Applies a session's new status: running or waiting marks its entry
  /// started; ready or interrupted removes a started entry and wakes the
  /// handler; stopped, completed or failed remove any entry and always wake
  /// it; paused changes nothing.
  void note_status(const core::Uuid& work_item_id, core::WorkItemStatus status);

  /// Removes the session's entry; wakes the handler only when there was one.
  void forget(const core::Uuid& work_item_id);

  /// Whether the session's entry is marked started; nullopt without an entry.
  std::optional<bool> started(const core::Uuid& work_item_id) const;

  /// Moves by one on every wake-up of the handler.
  std::uint64_t wake_version() const { return version_.load(); }
  /// Signalled on every wake-up; the handler's loop waits on it.
  core::Notify& wakeups() { return wakeups_; }

 private:
  void wake();

  mutable std::mutex mutex_;
  std::unordered_map<core::Uuid, bool> started_;
  std::atomic<std::uint64_t> version_{0};
  core::Notify wakeups_;
};

}  // namespace tavrin::engine::assistants
