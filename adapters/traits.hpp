#pragma once

// The one interface through which every harness is driven: the Claude Code
// and Codex adapters and the generic ACP adapter all implement it, and the
// session code never knows which one it holds. The 26 operations keep their
// order, in the groups below. Operations that complete later block the
// calling thread until they do; an implementation guards its own state,
// since a turn may be in flight while a permission answer or an interrupt
// arrives on another thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/adapter_error.hpp"
#include "adapters/adapter_event.hpp"
#include "adapters/adapter_types.hpp"
#include "core/result.hpp"
#include "core/semver.hpp"

namespace tavrin::adapters {

struct HarnessDescriptor;

/// What a launch runs at instead of a reasoning effort the installed program
/// cannot take.
struct EffortFallback {
  std::string effort;
  /// The session warning that says so.
  std::string warning;
  friend bool operator==(const EffortFallback&, const EffortFallback&) = default;
};

/// The assistant message an agent is streaming.
struct StreamingSnapshot {
  std::string message_id;
  std::string text;
  friend bool operator==(const StreamingSnapshot&, const StreamingSnapshot&) = default;
};

class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;

  // Identity and installation.

  /// The harness id.
  virtual std::string id() const = 0;
  /// The harness's display name.
  virtual std::string display_name() const = 0;
  /// Finds the program and its version.
  virtual Result<AgentDetection, AdapterError> detect() = 0;
  /// The harness's minimum version, read from the descriptor the adapter
  /// was built from; ends the process with "self id must be in registry" for
  /// an adapter the registry did not build.
  virtual core::Semver min_version() const;
  /// The harness's installation text, read like `min_version`.
  virtual std::string installation_instructions() const;

  // Starting the agent and its conversation.

  /// Prepares the session's workspace; the default does nothing.
  virtual Result<void, AdapterError> prepare_workspace(const LaunchContext& context);
  /// Starts the agent process.
  virtual Result<std::shared_ptr<ManagedProcess>, AdapterError> spawn(const SpawnConfig& config) = 0;
  /// Opens or resumes the conversation on a live process.
  virtual Result<ConversationStart, AdapterError> begin_conversation(
      ManagedProcess& process, const ConversationSettings& settings) = 0;
  /// Delivers one user turn.
  virtual Result<void, AdapterError> send_turn(ManagedProcess& process, const UserTurn& turn) = 0;

  // Settings of the running conversation.

  /// Renames the agent's own conversation; the default does nothing.
  virtual Result<void, AdapterError> set_conversation_title(ManagedProcess& process,
                                                            const std::string& title);
  /// Changes the permission mode; the default does nothing.
  virtual Result<void, AdapterError> set_permission_mode(ManagedProcess& process, const std::string& mode);
  /// The same, tied to `request_id`: an agent that confirms or refuses the
  /// change answers with it. The default ignores the id.
  virtual Result<void, AdapterError> set_permission_mode(ManagedProcess& process, const std::string& mode,
                                                         const std::string& request_id);
  /// Changes the model; the default does nothing.
  virtual Result<void, AdapterError> set_model(ManagedProcess& process, const ModelChoice& model);
  /// The same, tied to `request_id` as above. The default ignores the id.
  virtual Result<void, AdapterError> set_model(ManagedProcess& process, const ModelChoice& model,
                                               const std::string& request_id);
  /// The model the live conversation reported, if any.
  virtual std::optional<std::string> current_model() const = 0;
  /// The models the program lists; the default lists none (no list at all).
  virtual Result<std::optional<std::vector<ModelOption>>, AdapterError> list_models_cli();
  /// The permission mode ids the harness offers.
  virtual std::vector<std::string> permission_modes() const = 0;
  /// True when `mode` skips permission prompts (exact comparison).
  virtual bool is_bypass_mode(std::string_view mode) const = 0;
  /// Sets the thinking budget; the default does nothing.
  virtual Result<void, AdapterError> set_thinking_budget(std::optional<std::uint32_t> tokens);

  // Answers and turn control.

  /// Answers a permission request; the default fails as unsupported.
  virtual Result<void, AdapterError> answer_permission(ManagedProcess& process, const std::string& request_id,
                                                       const PermissionDecision& decision);
  /// Answers the question request `request_id` with every chosen answer
  /// text of each of its questions, in order; the default fails as unsupported.
  virtual Result<void, AdapterError> answer_question(ManagedProcess& process, const std::string& request_id,
                                                     const QuestionAnswers& answers);
  /// Interrupts the running turn.
  virtual Result<void, AdapterError> interrupt_turn(ManagedProcess& process) = 0;
  /// Closes the conversation; the default succeeds without sending anything.
  virtual Result<void, AdapterError> close_session(ManagedProcess& process);
  /// The same with the correlation id an answer would carry: true when a
  /// close request was written and its answer will follow. The default runs
  /// the form above and reports that nothing was written.
  virtual Result<bool, AdapterError> close_session(ManagedProcess& process,
                                                   const std::string& correlation_id);
  /// Steers the running turn; the default fails as unsupported.
  virtual Result<void, AdapterError> write_steer_turn(ManagedProcess& process, const SteerMessage& message);

  // Reading the agent's output.

  /// Turns one trimmed line of the agent's standard output into events
  /// (possibly none), or a parse error. Never blocks on I/O.
  virtual Result<std::vector<AdapterEvent>, AdapterError> parse_line(std::string_view line) = 0;
  /// The assistant message being streamed: its id and its text so far;
  /// none when either is missing.
  virtual std::optional<StreamingSnapshot> streaming_snapshot() const = 0;
  /// Forgets the streamed message.
  virtual void clear_streaming() = 0;
  /// The buffered unfinished text as `Message` events with final rows
  /// (empty when nothing is buffered); clears the buffer.
  virtual std::vector<AdapterEvent> take_streaming_rows() = 0;

  // What a launch asks of the installed program before it uses a feature
  // that only some releases have; beside the operations above.

  /// True when the program can give a new session its title from its first
  /// message through the session-title tool; `session_id` names the session
  /// in log lines. The default cannot.
  virtual bool supports_initial_title(std::string_view session_id);
  /// The effort to run at instead, with its warning, when the program cannot
  /// run at `effort`; none when it can. The default can run at any effort.
  virtual std::optional<EffortFallback> reasoning_effort_fallback(std::string_view effort);

  /// The descriptor the registry built this adapter from; null for an
  /// adapter built directly.
  const std::shared_ptr<const HarnessDescriptor>& descriptor() const { return descriptor_; }
  /// Set once by the registry, before the adapter is shared.
  void bind_descriptor(std::shared_ptr<const HarnessDescriptor> descriptor) {
    descriptor_ = std::move(descriptor);
  }

 private:
  std::shared_ptr<const HarnessDescriptor> descriptor_;
};

/// The text of a user turn with an optional one-shot overlay file put before
/// it: "<overlay without trailing white space>\n\n---\n\n<message>". A file
/// that cannot be read as UTF-8 text, or holds only white space, leaves the
/// message unchanged with a warning (target `tavrin_adapters`); never fails.
std::string apply_append_overlay(const std::string& message,
                                 const std::optional<std::filesystem::path>& overlay_path);

}  // namespace tavrin::adapters
