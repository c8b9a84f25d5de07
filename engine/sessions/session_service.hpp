#pragma once

// The setting changes of a session: its model, permission mode, reasoning
// effort and collaboration mode. A session may have a live agent process or
// not; a change reaches a live agent either in place, by an adapter call on
// the process's locked input (harnesses declaring `AdapterRpc`), or by
// stopping the process and leaving the new value to its next start
// (`KillRespawn`). Every change is stored on the work item, published to the
// relay and announced to the window as "session:settings_changed".
//
// Locks, outermost first: the session's start claim, the work item's lock,
// briefly the live-process table. The table lock is never held across an
// adapter call, a signal or a wait; the process's input lock is taken with
// neither of the other two held.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "engine/cloud/session_settings_relay.hpp"
#include "engine/sessions/launch/mcp_spawn.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::adapters {
class ManagedProcess;
}
namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions::reader {
class StdoutReader;
}  // namespace tavrin::engine::sessions::reader
namespace tavrin::engine::sessions::launch {
class SessionEventSink;
}  // namespace tavrin::engine::sessions::launch
namespace tavrin::engine::prompts {
struct PendingPlanPrompt;
}  // namespace tavrin::engine::prompts

namespace tavrin::engine::sessions {

struct ManagedProcess;

/// Resolves every pending permission and question prompt of a session as
/// cancelled with `reason`; `keep_plan` is the permission-mode restart's flag
/// for a single pending native plan. The error describes partial failures.
using CancelPendingPrompts = std::function<Result<void, std::string>(
    const core::Uuid& work_item_id, std::string_view reason, bool keep_plan)>;

/// What the operations use besides the engine context.
struct SessionServiceHooks {
  /// True while the session has a permission request, a Codex approval or a
  /// question waiting for its answer. None: the registries are not known
  /// here, and every session counts as having one.
  std::function<bool(const core::Uuid&)> has_pending_prompt;
  /// The output reader of the session's live process; none when unknown.
  std::function<std::shared_ptr<engine::sessions::reader::StdoutReader>(const core::Uuid&)> reader_of;
  /// The loopback server's registries, revoked when a process is stopped.
  engine::sessions::launch::McpRegistries mcp;
  /// None: the prompts are closed in the session log only
  /// (`cancel_pending_prompts_in_log`).
  CancelPendingPrompts cancel_pending;
  /// The relay's `session_settings` frames carry `thinking_enabled` as null
  /// instead of leaving it out (the agents' session-control path).
  bool thinking_null_when_unknown = false;
};

/// The product's waits; tests shorten them.
struct SessionServiceTimings {
  /// Between SIGTERM and SIGKILL when a model change stops the agent.
  std::chrono::milliseconds kill_respawn_grace{500};
  /// For the output reader after a permission-mode restart; then it is
  /// aborted and waited for without a limit.
  std::chrono::milliseconds mode_restart_reader_wait{2000};
  /// For the output reader after SIGTERM, then after SIGKILL, when a
  /// reasoning-effort change stops the agent (the disconnect's sequence).
  std::chrono::milliseconds term_wait{5000};
  std::chrono::milliseconds kill_wait{2000};
  /// For the output reader after SIGTERM, then after SIGKILL, when a clear
  /// ends the agent; then the reader is aborted and waited for.
  std::chrono::milliseconds clear_term_wait{3000};
  std::chrono::milliseconds clear_kill_wait{2000};
};

/// The refusal of a clear while another lifecycle operation holds the session.
inline constexpr std::string_view kClearWhileStarting =
    "This session is starting a turn; wait for it to finish before clearing.";

/// The relay's `context_cleared` frame: `type`, `session_id`,
/// `context_generation`, in that order, as compact JSON.
std::string context_cleared_message(const core::Uuid& session_id, std::uint64_t generation);

/// What a model change does to the stored model.
struct ModelChange {
  /// Leave the stored model alone.
  bool keep = true;
  /// The new model when not kept; none clears it.
  std::optional<std::string> model;
  static ModelChange set(std::optional<std::string> model) { return {false, std::move(model)}; }
};

/// Why a steer was refused.
struct SteerError {
  enum class Kind { Failed, SessionNotActive, Unsupported };
  Kind kind = Kind::Failed;
  /// Failed: the operation's error.
  SessionServiceError error;
  /// Unsupported: the adapter's own text.
  std::string message;

  static SteerError failed(SessionServiceError error) { return {Kind::Failed, std::move(error), {}}; }
  static SteerError not_active() { return {Kind::SessionNotActive, {}, {}}; }
  static SteerError unsupported(std::string message) { return {Kind::Unsupported, {}, std::move(message)}; }
  /// The inner error's display, "session not active", or the adapter's text.
  std::string display() const;
};

/// A prompt made ready for the adapter: the delivered text, where the
/// user's own text starts in it (UTF-16 code units), warnings for the
/// session log and the entries with their offsets moved behind the prefix.
struct PreparedTurn {
  std::string text;
  std::uint64_t prefix_length = 0;
  std::vector<std::string> warnings;
  std::optional<std::vector<core::AttachmentInput>> attachments;
  std::optional<std::vector<core::ContextItem>> context_items;
};

/// The turn of a prompt: its chips expanded (their notices become the
/// turn's warnings) and the entries moved behind what was put in front of
/// the user's text. Context items also reach the adapter as they are.
PreparedTurn prepare_turn_input(AppContext& ctx, std::string text,
                                std::optional<std::vector<core::AttachmentInput>> attachments,
                                std::optional<std::vector<core::ContextItem>> context_items);

/// The busy texts other operations recognise a session by; fixed wording.
inline constexpr std::string_view kStillProcessing =
    "Agent is still processing. Wait for it to finish before sending another message.";
inline constexpr std::string_view kAlreadyStartingOrProcessing =
    "This session is already starting or processing a turn. Wait for it to finish before sending another "
    "message.";

/// Pushes a session's settings to the relay. No failure reaches the caller
/// (a send failure is logged there).
void publish_session_settings(AppContext& ctx, const cloud::SessionSettingsSnapshot& snapshot);

/// The least cancellation of pending prompts: every permission and question
/// prompt the session log left unresolved gets a cancelled `prompt_resolved`
/// row with `reason`. Fails with the log's read or write error.
Result<void, std::string> cancel_pending_prompts_in_log(AppContext& ctx, const core::Uuid& work_item_id,
                                                        std::string_view reason);

class SessionService {
 public:
  SessionService(std::shared_ptr<AppContext> ctx, SessionServiceHooks hooks = {},
                 SessionServiceTimings timings = {});

  /// Changes the model (none: the harness's default). In place through the
  /// adapter (AgentError code "control_request_failed", "Failed to set model:
  /// {}" when it fails, nothing changed), or by stopping an idle agent; a
  /// change during a turn waits for the next start. An unknown work item is
  /// not an error.
  Result<void, SessionServiceError> set_model(const core::Uuid& work_item_id,
                                              std::optional<std::string> model);

  /// Changes the permission mode, checked against the modes the harness
  /// offers (Validation on "mode": "Invalid permission mode '{}' for harness
  /// '{}'. Valid: [...]"). A restart takes the start claim, stops the agent
  /// and cancels its prompts ("mode_changed"); InvalidState
  /// "process_changed" when another process took its place meanwhile.
  Result<void, SessionServiceError> set_permission_mode(const core::Uuid& work_item_id,
                                                        const std::string& mode);

  /// Stores the effort; a live agent is stopped with the disconnect's
  /// sequence (SIGTERM, up to 5 s for its reader, SIGKILL, up to 2 s more),
  /// its pending prompts cancelled ("reasoning_effort_changed") and the
  /// session marked stopped, so the next start uses the new effort. Never fails.
  void set_reasoning_effort(const core::Uuid& work_item_id, const std::string& effort);

  /// Switches between "default" and "plan" on a harness that supports
  /// collaboration modes; the process is not restarted. Errors: not found;
  /// Validation "work_item_id" "Only agent-backed sessions have collaboration
  /// mode"; Validation "collaboration_mode" with the mode check's text.
  Result<void, SessionServiceError> set_collaboration_mode(const core::Uuid& work_item_id,
                                                           const std::string& mode);

  /// Takes a prompt for an existing session. A live `ready` session gets it
  /// as a new turn (the user row written and published, status running, the
  /// adapter's `send_turn` under the process's turn lock); a session without
  /// a live process is launched again through `ops.launch_lifecycle`, which
  /// writes the row itself. A live busy session is refused with
  /// `kStillProcessing`; "/clear" (trimmed) is `clear_context` with `ops.session_events()`. When the
  /// adapter refuses the turn, the process is taken out and ended, the
  /// session marked failed, and Agent "send_failed" returned.
  Result<void, SessionServiceError> send_message(const core::Uuid& work_item_id, std::string text,
                                                 MessageInputs inputs, SessionOps& ops);

  /// Adds text to the running or waiting turn through the adapter; the user
  /// row (`turn_input_kind` "steer") is written only after the agent took it.
  Result<void, SteerError> steer(const core::Uuid& work_item_id, std::string text,
                                 std::optional<std::vector<core::AttachmentInput>> attachments,
                                 std::optional<std::vector<core::ContextItem>> context_items,
                                 std::optional<core::JsonMap> sender_metadata);

  /// Interrupts the running or waiting turn and keeps the process: the
  /// session's pending prompts are cancelled ("stopped") and it becomes
  /// ready. InvalidState "Can only interrupt a Running or Waiting session" or
  /// "No active process for this session"; Agent "interrupt_failed".
  Result<void, SessionServiceError> interrupt_session(const core::Uuid& work_item_id);

  /// Gives the session a fresh conversation in any status: its live agent is
  /// ended (SIGTERM to its group, SIGKILL after a while), its pending prompts
  /// cancelled ("stopped"), its log emptied and its event numbering
  /// restarted at 1; the conversation id is forgotten and the context
  /// generation raised by one. `sink` (may be null) hears "cleared", the
  /// relay gets `context_cleared`, the session ends `stopped` and its gate
  /// questions are asked again. InvalidState "starting"/"clear" while another
  /// lifecycle operation holds the session; the store's error when the work
  /// item cannot be read. Failures of the side steps are only logged.
  Result<void, SessionServiceError> clear_context(const core::Uuid& work_item_id,
                                                  launch::SessionEventSink* sink);

  /// Under the work item's lock: stores the given values (a mode or effort
  /// that is none is left alone) and saves. A work item that cannot be loaded
  /// is left alone silently.
  void persist_session_settings(const core::Uuid& work_item_id, const ModelChange& model,
                                const std::optional<std::string>& permission_mode,
                                const std::optional<std::string>& reasoning_effort);

 private:
  struct Settings;
  Settings live_or_stored_settings(const core::Uuid& work_item_id, const std::string& harness_id,
                                   const std::optional<std::string>& model_override, bool set_model);
  void publish_settings(const std::string& id_text, const std::string& harness,
                        const std::optional<std::string>& model, const std::string& permission_mode,
                        const std::string& reasoning_effort);
  void send_window_event(const std::string& id_text, const char* key,
                         const std::optional<std::string>& value);
  void publish_work_item(const core::Uuid& work_item_id);
  Result<void, SessionServiceError> restart_for_mode(const core::Uuid& work_item_id, const std::string& mode,
                                                     bool had_live, std::uint64_t generation);
  void cancel_pending(const core::Uuid& work_item_id, std::string_view reason, bool keep_plan);
  std::shared_ptr<engine::sessions::reader::StdoutReader> reader_of(const ManagedProcess& record,
                                                                    const core::Uuid& work_item_id) const;
  void give_up_reader(const std::shared_ptr<engine::sessions::reader::StdoutReader>& reader,
                      const core::Uuid& work_item_id);

  /// `plan`: the single unresolved native plan this prompt answers, claimed
  /// (its resolution recorded) before the turn is delivered; null otherwise.
  Result<void, SessionServiceError> deliver_live(const core::Uuid& work_item_id, std::string text,
                                                 MessageInputs& inputs, SessionOps& ops,
                                                 const prompts::PendingPlanPrompt* plan);
  Result<void, SessionServiceError> claim_plan_by_respawn(const core::Uuid& work_item_id, std::string text,
                                                          MessageInputs inputs, SessionOps& ops,
                                                          core::WorkItemStatus initial,
                                                          const prompts::PendingPlanPrompt& plan);
  bool has_pending_prompt(const core::WorkItemFull& item) const;
  Result<void, SessionServiceError> respawn(const core::Uuid& work_item_id, std::string text,
                                            MessageInputs inputs, SessionOps& ops);
  std::optional<std::filesystem::path> end_process_for_clear(const core::Uuid& work_item_id,
                                                             launch::SessionEventSink* sink);
  void mark_send_failed(const core::Uuid& work_item_id, const core::WorkItemFull& fallback);

  std::shared_ptr<AppContext> ctx_;
  SessionServiceHooks hooks_;
  SessionServiceTimings timings_;
};

}  // namespace tavrin::engine::sessions
