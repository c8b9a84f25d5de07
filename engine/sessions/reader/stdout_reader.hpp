#pragma once

// The reader of one live agent process. The session lifecycle starts one for
// every agent process it launches (`spawn_stdout_reader`); the reader waits
// until the lifecycle has registered the process, reads every line the agent
// writes to its standard output, has the session's adapter parse it, and
// applies the adapter's events to the session one after the other: rows
// appended to the session log and published, prompts raised or answered by
// the system's own policies, the session's mode, model, title and status
// kept in step with the agent. When the output ends it flushes what the
// adapter still buffers and settles the session's status from the way the
// process ended.
//
// A session can be restarted while its old process is still being read: every
// start gets a new generation, and a reader whose generation is no longer the
// session's (`is_current_reader`) leaves the session's state alone.
//
// The reader owns a thread (and its line task another). Its handlers are
// ordinary blocking calls; locks are taken work item first, live-process
// table second, and never held across a publication.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "adapters/adapter_error.hpp"
#include "adapters/adapter_event.hpp"
#include "adapters/guarded.hpp"
#include "core/channel.hpp"
#include "core/oneshot.hpp"
#include "core/uuid.hpp"
#include "engine/agents/agent_family.hpp"
#include "engine/cloud/cloud_state_event.hpp"
#include "engine/engine_event.hpp"
#include "engine/sessions/launch/mcp_spawn.hpp"
#include "engine/sessions/reader/background_tasks.hpp"
#include "engine/sessions/reader/spawned_task.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/work_items/work_item_cache.hpp"

namespace tavrin::adapters {
class AgentAdapter;
class ManagedProcess;
}  // namespace tavrin::adapters
namespace tavrin::engine::work_items {
class WorkItemRepository;
}  // namespace tavrin::engine::work_items

namespace tavrin::engine {
class Dispatcher;
}  // namespace tavrin::engine
namespace tavrin::engine::cloud {
struct PushableWorkItems;
struct SharedRelayConnection;
}  // namespace tavrin::engine::cloud
namespace tavrin::engine::lsp {
class IdeEventPublisher;
}
namespace tavrin::engine::orchestration {
class OrchestrationService;
}

namespace tavrin::engine::assistants {
class AssistantWakeService;
}  // namespace tavrin::engine::assistants
namespace tavrin::engine::prompts {
class PermissionState;
class QuestionState;
}  // namespace tavrin::engine::prompts
namespace tavrin::engine::host {
class PortHintObserver;
class TelemetryService;
}  // namespace tavrin::engine::host
namespace tavrin::engine::sessions {
class ProcessManager;
class SessionOutlineRegistries;
}  // namespace tavrin::engine::sessions
namespace tavrin::engine::agents {
class ProviderUsageCache;
}  // namespace tavrin::engine::agents
namespace tavrin::engine::sessions::launch {
class SessionEventSink;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::engine::sessions::reader {

class LineChannel;

class OwnMcpStatusBoard;

/// Pending permission-mode changes the session operations asked the agent
/// for: correlation id to the mode in effect before (the rollback target).
using PendingModeChanges = adapters::Guarded<std::map<std::string, std::string>>;
/// Waiters of session/close requests, by correlation id.
using CloseWaiters = adapters::Guarded<std::map<std::string, core::OneShotSender<std::monostate>>>;

/// What every reader context of a session holds: ids, flags, texts and the
/// shared engine services. Copyable; null services are absent.
struct ReaderServices {
  core::Uuid work_item_id;
  /// The generation the lifecycle gave this start.
  std::uint64_t generation = 0;
  /// Shared with the live-process entry; set when the entry is removed.
  std::shared_ptr<std::atomic<bool>> superseded = std::make_shared<std::atomic<bool>>(false);
  /// Milliseconds since the Unix epoch of the latest output line; shared with the entry.
  std::shared_ptr<std::atomic<std::int64_t>> last_output_at_ms =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<adapters::AgentAdapter> adapter;
  std::optional<adapters::AdapterFamily> adapter_family;
  /// The live child: its output is read, its standard input takes the replies.
  std::shared_ptr<adapters::ManagedProcess> agent_stdin;

  std::shared_ptr<ProcessManager> processes;
  std::shared_ptr<SessionWriter> session_writer;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<engine::work_items::WorkItemRepository> work_items;
  engine::work_items::SharedWorkItemCache work_item_cache;
  std::shared_ptr<assistants::AssistantWakeService> wake_service;
  std::shared_ptr<engine::host::TelemetryService> usage_events;
  std::shared_ptr<engine::prompts::PermissionState> permission_state;
  std::shared_ptr<engine::prompts::QuestionState> question_state;
  std::shared_ptr<PendingModeChanges> pending_mode_changes = std::make_shared<PendingModeChanges>();
  std::shared_ptr<CloseWaiters> close_waiters = std::make_shared<CloseWaiters>();
  std::shared_ptr<engine::sessions::launch::SessionEventSink> session_events;
  /// The engine's window-bound channel (session settings changes).
  std::function<void(cloud::CloudStateEvent)> ui_events;
  std::shared_ptr<cloud::SharedRelayConnection> relay_connection;
  /// The sessions whose settings are published; none: every session's.
  std::shared_ptr<cloud::PushableWorkItems> published_sessions;
  std::shared_ptr<engine::host::PortHintObserver> port_hint_observer;
  std::shared_ptr<lsp::IdeEventPublisher> ide_event_publisher;
  std::shared_ptr<OwnMcpStatusBoard> own_mcp_status;
  std::shared_ptr<SessionOutlineRegistries> session_outlines;
  std::shared_ptr<engine::agents::ProviderUsageCache> provider_usage;
  /// The loopback server's registries, revoked with the process's entry.
  engine::sessions::launch::McpRegistries mcp;

  /// The per-launch MCP configuration file; deleted with the process's entry.
  std::optional<std::filesystem::path> mcp_spawn_config;
  /// The folder of the agent pid records; the process's record is deleted
  /// once the process has been waited for. Empty: no records kept.
  std::filesystem::path agent_pids_dir;
  /// Named in the delegation failure message of the process exit.
  std::string assistant_root;
  /// The session's working directory.
  std::string working_dir;
  std::optional<std::string> agents_file_path;
  /// The name the launch registered the system's own MCP server under ("tavrin").
  std::optional<std::string> mcp_server_name;
  /// The assistant of an assistant-bound session.
  std::optional<std::string> assistant_id;
  /// The managed account the session runs under; none for the agent's own login.
  std::optional<std::string> harness_account_id;
  /// This start asked the agent to resume an earlier conversation.
  bool resume_requested = false;
  /// Sees every event before it is applied (diagnostics, tests); none: nobody.
  std::function<void(const adapters::AdapterEvent&)> on_event;
};

/// How one reader task is set up: the shared part and what only the task owns.
struct StdoutReaderConfig {
  ReaderServices services;
  /// The lifecycle sends once the process may be read, or drops the sender
  /// to abandon the start. Must be set.
  std::optional<core::OneShotReceiver<bool>> registered_rx;
  /// The child's standard-error lines, one text per line (Codex).
  std::optional<core::Receiver<std::string>> stderr_lines;
};

/// Timings of a reader; the defaults are the product's, tests shorten them.
struct ReaderTimings {
  std::chrono::milliseconds streaming_period{500};
  std::chrono::milliseconds child_wait{5000};
  /// Capacity of the channel between the line task and the loop.
  std::size_t line_capacity = 256;
};

class StdoutReader : public std::enable_shared_from_this<StdoutReader> {
 public:
  /// A context over `services` with its own empty per-reader state (the
  /// lifecycle builds one like this to apply the begin-conversation events).
  StdoutReader(ReaderServices services, std::shared_ptr<orchestration::OrchestrationService> orchestration);
  StdoutReader(const StdoutReader&) = delete;
  StdoutReader& operator=(const StdoutReader&) = delete;

  /// Applies one event; handlers deal with their failures themselves.
  void handle_event(adapters::AdapterEvent event);
  /// True while the superseded flag is clear and the live-process table's
  /// entry of the session carries this reader's generation.
  bool is_current_reader() const;
  /// Appends the row (tool-call rows stamped with the adapter family) and
  /// publishes it as a new-row message; none, and nothing published, when it
  /// could not be appended.
  std::optional<AppendedRow> write_and_publish_row(core::SessionRow row);
  /// Moves a ready session to running, for a current reader.
  void mark_running_on_output();
  /// The first handle of an orchestration service for the session: its own,
  /// the wake service's, or none (a delegated child without one is logged).
  std::shared_ptr<orchestration::OrchestrationService> resolve_orchestration_handle(std::string_view site);
  /// Pushes the session's settings snapshot with `mode` to the relay.
  void relay_session_settings(const std::string& mode);
  /// Publishes "clear_all" file activity when any edit is pending, and forgets them.
  void clear_file_activity();

  /// The last step of the background shell hold: settles a running session
  /// to ready when nothing started since the hold was armed.
  void settle_after_shell_hold(std::uint64_t epoch, std::uint64_t token);

  /// Runs the reader: waits for the registration, reads, exits. Blocks.
  void run(StdoutReaderConfig config, const ReaderTimings& timings = {});

  /// Starts a reader on a thread of its own and returns its context.
  static std::shared_ptr<StdoutReader> start(
      StdoutReaderConfig config, std::shared_ptr<orchestration::OrchestrationService> orchestration = {},
      ReaderTimings timings = {});
  /// Blocks until `run` has returned.
  void wait_finished();
  /// True once `run` has returned.
  bool finished() const;
  /// Gives up a reader that outlived the stop of its process: it handles no
  /// further output, leaves the session's state to whoever stopped it
  /// (nothing is flushed or settled) and stops its helper tasks. A handler
  /// already running completes first; `wait_finished` returns after that.
  void abort();
  /// True once `abort` was called.
  bool aborted() const { return aborted_.load(); }
  /// Aborts the reader and, when it has started running, blocks until it has
  /// ended (without a limit: a handler in progress completes first).
  void abort_and_wait();

  const ReaderServices& services() const { return services_; }
  BackgroundTaskRegistry& background_tasks() { return *background_tasks_; }
  /// The pending native plan (plan id, plan text), if any.
  std::optional<std::pair<std::string, std::string>> pending_native_plan() const {
    return pending_native_plan_.get();
  }
  /// Whether the current turn has written assistant output or stashed a plan.
  bool turn_output() const { return turn_output_.load(); }
  /// The armed background shell hold, if any.
  TaskHandle shell_hold() const { return shell_hold_.get(); }

 private:
  friend void arm_background_shell_hold(const std::shared_ptr<StdoutReader>& reader,
                                        std::chrono::steady_clock::time_point deadline, std::uint64_t epoch,
                                        std::uint64_t token);

  // Line loop and exit.
  void read_lines(const ReaderTimings& timings);
  void handle_line(std::string_view line, std::uint64_t& line_count);
  void detect_team_creation(std::string_view line);
  void streaming_tick(std::uint64_t& last_len, bool snapshot);
  void flush_streaming_rows();
  void abort_start(const ReaderTimings& timings);
  void on_process_exit(const ReaderTimings& timings);
  void remove_own_entry(bool delete_config);
  void forget_pid_record();

  // Rows and events.
  void apply_message(core::SessionRow row);
  bool is_root_turn_row(const core::SessionRow& row) const;
  void publish_session_event(SessionEventKind kind, core::JsonValue value,
                             std::optional<std::optional<std::uint64_t>> generation = std::nullopt);
  void publish_work_item(const core::WorkItemFull& item);
  void publish_stored_work_item();
  void persist(const core::WorkItemFull& item);
  void handle_usage(adapters::AdapterEvent::UsageUpdated event);
  void handle_rate_limits(adapters::AdapterEvent::RateLimitsUpdated event);
  void handle_turn_started(const std::string& turn_id);
  void handle_mcp_servers(std::vector<adapters::McpServerStatus> servers);
  void handle_models(std::vector<adapters::ModelOption> models);
  void handle_tool_progress(const adapters::AdapterEvent::ToolProgress& event);
  void take_port_hints(const core::SessionRow& row);
  void track_file_change(const core::SessionRow& row);
  void publish_file_activity(const std::string& path, const std::string& tool_id, FileActivityAction action);

  // Prompts.
  void handle_permission_request(adapters::AdapterEvent::PermissionRequest request);
  Result<void, adapters::AdapterError> auto_resolve_permission(const std::string& request_id,
                                                               const std::string& permission_id,
                                                               bool approve);
  std::optional<std::string> own_tool_auto_approval(const std::string& tool_name,
                                                    const std::optional<core::JsonValue>& details) const;
  void raise_waiting_status();
  // A prompt row appended under the work item's lock, which the caller keeps
  // until the prompt is registered; the generation stamps what it publishes.
  struct PromptRowWrite {
    core::LockGuard item_lock;
    std::optional<std::uint64_t> generation;
    Result<AppendedRow, SessionWriterError> written;
  };
  PromptRowWrite append_prompt_row(core::SessionRow row);
  void handle_question_request(adapters::AdapterEvent::QuestionRequest request);
  void handle_request_cancelled(const std::string& request_id);
  void open_tool_prompt(const core::SessionRow& row);
  void close_tool_prompt(const core::SessionRow& row);

  // Mode, model, titles, plans, the agent's session.
  enum class GateOutcome { Superseded, Unchanged, Changed };
  GateOutcome gate_and_persist_permission_mode(const std::string& mode,
                                               const std::optional<adapters::ModeState>& state);
  void announce_mode(const std::string& mode);
  void handle_mode_state(adapters::AdapterEvent::ModeStateUpdated event);
  void handle_mode_rejected(adapters::AdapterEvent::ModeChangeRejected event);
  void handle_current_model(adapters::AdapterEvent::CurrentModelUpdated event);
  void handle_slash_commands(const std::vector<adapters::SlashCommand>& commands);
  void session_info_update(adapters::AdapterEvent::SessionInfoUpdated event);
  void handle_plan_proposed(adapters::AdapterEvent::PlanProposed event);
  void enter_plan_mode_step(const core::SessionRow& row);
  void persist_state_dual(adapters::AgentSessionRecord record);
  void handle_json_rpc_response(const adapters::AdapterEvent::JsonRpcResponse& response);
  void handle_session_close_response(const adapters::AdapterEvent::SessionCloseResponse& response);

  // Turn completion.
  void handle_turn_complete(std::optional<core::JsonValue> completion);

  ReaderServices services_;
  std::shared_ptr<orchestration::OrchestrationService> orchestration_;
  std::string id_text_;

  adapters::Guarded<TaskHandle> team_inbox_poller_;
  adapters::Guarded<TaskHandle> shell_hold_;
  std::shared_ptr<BackgroundTaskRegistry> background_tasks_ = std::make_shared<BackgroundTaskRegistry>();
  adapters::Guarded<std::map<std::string, std::string>> pending_file_edits_;
  adapters::Guarded<std::optional<std::pair<std::string, std::string>>> pending_native_plan_;
  adapters::Guarded<std::set<std::string>> pending_tool_prompts_;
  std::atomic<bool> turn_output_{false};
  std::atomic<bool> resume_notice_sent_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> started_{false};
  // The hand-over from the line task while lines are read; `abort` closes it.
  adapters::Guarded<std::shared_ptr<LineChannel>> lines_;
  mutable std::mutex finished_mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
};

/// Starts the reader of one agent process on a thread of its own and returns
/// at once; dropping the handle leaves the reader running.
TaskHandle spawn_stdout_reader(StdoutReaderConfig config,
                               std::shared_ptr<orchestration::OrchestrationService> orchestration,
                               ReaderTimings timings = {});

/// Arms the background shell hold of `reader`: a task that settles a running
/// session to ready once its background shells are past their deadlines and
/// the agent stayed quiet; replaces (and stops) the reader's earlier hold.
void arm_background_shell_hold(const std::shared_ptr<StdoutReader>& reader,
                               std::chrono::steady_clock::time_point deadline, std::uint64_t epoch,
                               std::uint64_t token);

/// The log target of the reader.
inline constexpr std::string_view kReaderLogTarget = "tavrin_engine::stdout_reader";

}  // namespace tavrin::engine::sessions::reader
