#pragma once

// Live agent processes, keyed by the work item whose session they serve: the
// live-process registry. One entry per session with a live process, the
// orchestration context registered beside it, per-session generation counters
// (a new number for every launch) and the expected-exit marks that tell the
// output reader that the end of exactly one process was asked for.
//
// Everything sits behind one lock, held only for a look-up or a change, never
// across a wait on a process. The keep-awake service hears when the number of
// live processes changes.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "adapters/adapter_event.hpp"
#include "adapters/guarded.hpp"
#include "core/async_lock.hpp"
#include "core/uuid.hpp"

namespace tavrin::adapters {
class AgentAdapter;
class ManagedProcess;
}  // namespace tavrin::adapters
namespace tavrin::engine::orchestration {
struct OrchestrationContext;
}

namespace tavrin::engine::sessions::reader {
class StdoutReader;
}  // namespace tavrin::engine::sessions::reader

namespace tavrin::engine::sessions {

/// Told about agent processes starting and stopping.
class ProcessActivityObserver {
 public:
  virtual ~ProcessActivityObserver() = default;
  /// `running` is the number of live agent processes after the change.
  virtual void on_process_started(std::size_t running) = 0;
  virtual void on_process_stopped(std::size_t running) = 0;
};

/// The spawned child's handles, shared by the launch, the output reader and
/// the session operations; the lock keeps turns and control messages apart.
struct ProcessState {
  std::shared_ptr<adapters::ManagedProcess> process;
  std::shared_ptr<core::AsyncMutex> lock = std::make_shared<core::AsyncMutex>();
};

/// The parts of a live entry that change while it stays in the registry,
/// each behind its own lock; shared by every copy of the entry.
struct LiveProcessSlots {
  adapters::Guarded<std::optional<adapters::ModeState>> mode_state;
  /// Set when a turn starts, cleared when it completes.
  adapters::Guarded<std::optional<std::string>> current_turn_id;
  /// None until the agent's first report.
  adapters::Guarded<std::optional<std::vector<adapters::McpServerStatus>>> mcp_status;
  /// Set by a turn that completed while the session was paused.
  std::atomic<bool> turn_completed_while_paused{false};
};

/// A registry entry: one live agent process of a session.
struct ManagedProcess {
  pid_t pid = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<ProcessState> state;
  bool retired = false;
  /// Shared with the process's output reader; set when the entry leaves the
  /// registry, so the reader learns without a lock that it was replaced.
  std::shared_ptr<std::atomic<bool>> superseded = std::make_shared<std::atomic<bool>>(false);
  /// Milliseconds since the Unix epoch of the latest output line.
  std::shared_ptr<std::atomic<std::int64_t>> last_output_at_ms =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::string agent_id;
  std::string permission_mode;
  std::optional<std::string> model;
  std::string reasoning_effort;
  std::string collaboration_mode;
  bool thinking_enabled = false;
  adapters::AgentSessionRecord session_record;
  std::shared_ptr<adapters::AgentAdapter> adapter;
  /// The process was started with the system's own MCP server configured.
  bool own_mcp_configured = false;
  /// The process's output reader, for a stop that must wait for it (and give
  /// it up when it outlives the stop). Weak: the reader keeps the registry.
  std::weak_ptr<engine::sessions::reader::StdoutReader> reader;
  std::shared_ptr<LiveProcessSlots> slots = std::make_shared<LiveProcessSlots>();
};

/// The registry's contents; reached under the manager's lock (`with_registry`).
struct ProcessRegistry {
  std::unordered_map<core::Uuid, ManagedProcess> processes;
  std::unordered_map<core::Uuid, std::shared_ptr<orchestration::OrchestrationContext>> orchestration;
  std::unordered_map<core::Uuid, std::uint64_t> next_generations;
  std::map<std::pair<core::Uuid, std::uint64_t>, std::uint8_t> expected_exits;

  /// True when a process is registered for the session.
  bool contains(const core::Uuid& id) const { return processes.contains(id); }
  /// The session's next generation (0 at its first launch in this process);
  /// its old expected-exit marks are cleared first.
  std::uint64_t next_generation(const core::Uuid& id);
  /// Registers a process; an entry still present is marked retired and replaced.
  void insert(const core::Uuid& id, ManagedProcess process);
  /// Stores the orchestration context while the entry has `generation`.
  void store_orchestration_context(const core::Uuid& id, std::uint64_t generation,
                                   std::shared_ptr<orchestration::OrchestrationContext> context);
  /// When the entry has `generation`: marks it retired, records an expected
  /// exit for (id, generation) and removes it with its orchestration context.
  /// True when an entry was removed.
  bool retire(const core::Uuid& id, std::uint64_t generation);
  /// Records an expected exit; the first mark of a (session, generation) wins.
  void record_expected_exit(const core::Uuid& id, std::uint64_t generation, std::uint8_t reason);
  /// The mark of (id, generation), if any.
  std::optional<std::uint8_t> expected_exit(const core::Uuid& id, std::uint64_t generation) const;
  /// Removes the entry, its orchestration context and its marks.
  void remove(const core::Uuid& id);
  /// When the entry has `generation`: sets its superseded flag, drops the
  /// expected-exit mark of (id, generation) and removes the entry with its
  /// orchestration context. False, changing nothing, otherwise.
  bool remove_if_generation(const core::Uuid& id, std::uint64_t generation);
  /// Takes out the expected-exit mark of (id, generation), if any.
  std::optional<std::uint8_t> take_expected_exit(const core::Uuid& id, std::uint64_t generation);
  /// The entry of `id` when it has `generation`, else null.
  ManagedProcess* find_current(const core::Uuid& id, std::uint64_t generation);
};

class ProcessManager {
 public:
  explicit ProcessManager(std::shared_ptr<ProcessActivityObserver> observer);

  /// Runs `fn` with the registry under the lock; the observer hears of a
  /// changed number of live processes afterwards.
  template <class F>
  auto with_registry(F&& fn) -> decltype(fn(std::declval<ProcessRegistry&>())) {
    std::unique_lock lock(mutex_);
    const std::size_t before = live_count_locked();
    if constexpr (std::is_void_v<decltype(fn(registry_))>) {
      fn(registry_);
      notify_change(lock, before);
    } else {
      auto result = fn(registry_);
      notify_change(lock, before);
      return result;
    }
  }

  /// True when a process is registered for the session.
  bool contains(const core::Uuid& id);
  /// A copy of the session's entry, or none.
  std::optional<ManagedProcess> get(const core::Uuid& id);

  /// Takes the session's process out of the registry for a caller that will
  /// end it: its superseded flag is set first (its reader then expects the
  /// exit), every expected-exit mark of the session is dropped, and the entry
  /// leaves with its orchestration context. None, changing nothing but the
  /// marks, without an entry. The caller ends the process through its group
  /// or pidfd (`terminate_process_gracefully`), never by a bare pid.
  std::optional<ManagedProcess> take_process(const core::Uuid& id);

  /// The orchestration context registered with the session's live process.
  std::shared_ptr<orchestration::OrchestrationContext> launch_context(const core::Uuid& id);

  /// Records that the work item's agent process is live (without an entry);
  /// every new process gets a new generation.
  void track(const core::Uuid& work_item_id);
  /// Records that the work item's agent process has ended.
  void untrack(const core::Uuid& work_item_id);

  /// The ids of the work items that have a live agent process (a copy).
  std::unordered_set<core::Uuid> live_work_item_ids() const;
  /// The number of live agent processes.
  std::size_t running_count() const;
  /// The generation of the work item's live agent process: its registry
  /// entry's, else the tracked one's; none without one.
  std::optional<std::uint64_t> process_generation(const core::Uuid& work_item_id) const;

 private:
  std::size_t live_count_locked() const;
  void notify_change(std::unique_lock<std::mutex>& lock, std::size_t before);

  std::shared_ptr<ProcessActivityObserver> observer_;
  mutable std::mutex mutex_;
  ProcessRegistry registry_;
  std::unordered_set<core::Uuid> tracked_;
  std::unordered_map<core::Uuid, std::uint64_t> tracked_generations_;
  std::uint64_t next_tracked_generation_ = 1;
};

/// The per-agent pid record files; the engine context fixes their folder.
class AgentPidRegistry {
 public:
  explicit AgentPidRegistry(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace tavrin::engine::sessions
