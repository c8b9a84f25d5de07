#pragma once

// The engine's event bus. Every subsystem with something to tell the front
// ends builds an `EngineEvent` and hands it to the dispatcher, which
//   - stamps tool-call rows with the adapter family of their session,
//   - attaches the session's context generation and drops session output of
//     a superseded generation,
//   - keeps routine runs, worktrees, channel wakes, sub-agents, computer-use
//     grants and the assistants' rolled-up activity in step with work items,
// and then passes the event to the host's `EventSink`.
//
// Dispatches are synchronous and run concurrently from many threads; no lock
// is held while the sink runs, so a slow sink never blocks other dispatches.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "adapters/builtin_harnesses.hpp"
#include "core/broadcast.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "core/write_once.hpp"
#include "engine/agents/agent_family.hpp"
#include "engine/assistants/outstanding_wakes.hpp"
#include "engine/cloud/event_envelope.hpp"
#include "engine/computer_use/computer_use_gate.hpp"
#include "engine/delegation/subagent_retirer.hpp"
#include "engine/engine_event.hpp"
#include "engine/lsp/ide_event_publisher.hpp"
#include "engine/prompts/prompt_channel_mirror.hpp"
#include "engine/schedules/routine_runs.hpp"
#include "engine/state_notice.hpp"
#include "engine/work_items/work_item_cache.hpp"
#include "engine/worktrees/worktree_registry_service.hpp"

namespace tavrin::engine {

/// Why a sink could not deliver an event.
struct EmitError {
  std::string message;

  std::string_view code() const { return "emit_failed"; }
  const std::string& display() const { return message; }
  friend bool operator==(const EmitError&, const EmitError&) = default;
};

/// The host's outlet for engine events (the desktop's window and relay, the
/// daemon's relay). It owns every event it receives.
class EventSink {
 public:
  virtual ~EventSink() = default;

  /// Delivers one event.
  virtual Result<void, EmitError> emit(EngineEvent event) = 0;
  /// Delivers one event with the context generation of its session, for the
  /// relay envelope; by default drops the generation and calls `emit`.
  virtual Result<void, EmitError> emit_with_generation(EngineEvent event,
                                                       std::optional<std::uint64_t> generation);
  /// Whether the event may go on to the relay; by default the cloud accept
  /// rule. The dispatcher never asks.
  virtual bool accepts(const EngineEvent& event) const;
};

/// What the dispatcher needs to stamp rows, find generations and roll up
/// assistant activity: present together or not at all.
struct DispatcherState {
  engine::work_items::SharedWorkItemCache work_item_cache;
  /// The engine context's `events` broadcast.
  core::BroadcastSender<StateNotice> events;
};

class Dispatcher {
 public:
  struct Options {
    /// Runs the background work the pipeline starts (cancelling computer-use
    /// actions); none: such work is not started. Must outlive the dispatcher.
    core::Runtime* runtime = nullptr;
    /// Classifies agent ids for the adapter-family stamp; the built-in adapters by default.
    engine::agents::FamilyLookup harnesses = adapters::builtin_adapter_family;
  };

  Dispatcher(std::shared_ptr<EventSink> sink, std::optional<DispatcherState> state);
  Dispatcher(std::shared_ptr<EventSink> sink, std::optional<DispatcherState> state, Options options);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  /// Runs the pipeline with the generation looked up in the work-item cache;
  /// fails only with the sink's failure.
  Result<void, EmitError> dispatch(EngineEvent event);

  /// For publishers that know which context generation their output belongs
  /// to. With a generation that the cache contradicts, the event belongs to a
  /// superseded context: nothing runs, the sink sees nothing, and the dispatch
  /// succeeds. With none, the sink receives none.
  Result<void, EmitError> dispatch_with_generation(std::optional<std::uint64_t> generation,
                                                   EngineEvent event);

  /// For publishers of state changes: the same pipeline without the prompt
  /// mirror, generation always looked up (so never dropped).
  Result<void, EmitError> dispatch_unmirrored(EngineEvent event);

  // Late-bound observers: each filled at most once; an empty slot skips its step.
  core::WriteOnce<engine::prompts::PromptChannelMirror> prompt_mirror;
  core::WriteOnce<engine::schedules::RoutineRunObserver> routine_runs;
  core::WriteOnce<engine::worktrees::WorktreeRegistry> worktree_registry;
  core::WriteOnce<assistants::OutstandingWakes> outstanding_wakes;
  core::WriteOnce<engine::delegation::SubagentRetirer> subagent_retirer;
  core::WriteOnce<computer_use::ComputerUseGate> computer_use_gate;

  const std::shared_ptr<EventSink>& sink() const { return sink_; }

 private:
  enum class Generation { LookUp, None, Given };
  struct ActivityChange {
    std::string assistant_id;
    AssistantActivity activity;
  };

  Result<void, EmitError> run(EngineEvent event, Generation mode, std::optional<std::uint64_t> given,
                              bool mirrored);
  void stamp_adapter_family(EngineEvent& event) const;
  std::optional<std::uint64_t> context_generation_of(const EngineEvent& event) const;
  void track_prompt_event(const EngineEvent& event) const;
  void refresh_pull_request(const EngineEvent& event) const;
  void note_channel_wakes(const EngineEvent& event) const;
  void retire_subagent(const EngineEvent& event) const;
  void end_grants_for_event(const EngineEvent& event) const;
  std::optional<ActivityChange> roll_up_assistant_activity(const EngineEvent& event);
  void publish_assistant_activity(ActivityChange change);

  std::shared_ptr<EventSink> sink_;
  std::optional<DispatcherState> state_;
  Options options_;
  std::mutex activity_mutex_;
  std::unordered_map<core::Uuid, AssistantActivity> assistant_activity_;
};

/// Reports an agent's file activity to the remote watchers of its work item:
/// an "agent_file_activity" IDE event whose payload holds "work_item_id",
/// "file_path", "action", "tool_id" and "timestamp" (RFC 3339 text).
void publish_agent_file_activity(const lsp::IdeEventPublisher& publisher, const core::Uuid& work_item_id,
                                 std::string_view file_path, FileActivityAction action,
                                 std::string_view tool_id, std::string_view timestamp);

/// The unencrypted relay envelope of an "assistant_update" event: stamped
/// now, no optional member set.
cloud::EventEnvelope plain_assistant_update_envelope(std::string session_id, std::uint64_t sequence,
                                                     std::string content);

}  // namespace tavrin::engine
