#pragma once

// The one interface through which every harness is driven: the Claude Code
// and Codex adapters and the generic ACP adapter all implement it, and the
// session code never knows which one it holds. The 26 operations keep this
// order. Operations that complete later block the calling thread until they
// do; an implementation guards its own state, since a turn may be in flight
// while a permission answer or an interrupt arrives on another thread.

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

/// The assistant message an agent is streaming.
struct StreamingSnapshot {
  std::string message_id;
  std::string text;
  friend bool operator==(const StreamingSnapshot&, const StreamingSnapshot&) = default;
};

class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;

  /// 1. The harness id.
  virtual std::string id() const = 0;
  /// 2. The harness's display name.
  virtual std::string display_name() const = 0;
  /// 3. Finds the program and its version.
  virtual Result<AgentDetection, AdapterError> detect() = 0;
  /// 4. The harness's minimum version, read from the descriptor the adapter
  /// was built from; ends the process with "self id must be in registry" for
  /// an adapter the registry did not build.
  virtual core::Semver min_version() const;
  /// 5. The harness's installation text, read like `min_version`.
  virtual std::string installation_instructions() const;
  /// 6. Prepares the session's workspace; the default does nothing.
  virtual Result<void, AdapterError> prepare_workspace(const LaunchContext& context);
  /// 7. Starts the agent process.
  virtual Result<std::shared_ptr<ManagedProcess>, AdapterError> spawn(const SpawnConfig& config) = 0;
  /// 8. Opens or resumes the conversation on a live process.
  virtual Result<ConversationStart, AdapterError> begin_conversation(
      ManagedProcess& process, const ConversationSettings& settings) = 0;
  /// 9. Delivers one user turn.
  virtual Result<void, AdapterError> send_turn(ManagedProcess& process, const UserTurn& turn) = 0;
  /// 10. Renames the agent's own conversation; the default does nothing.
  virtual Result<void, AdapterError> set_conversation_title(ManagedProcess& process,
                                                            const std::string& title);
  /// 11. Changes the permission mode; the default does nothing.
  virtual Result<void, AdapterError> set_permission_mode(ManagedProcess& process, const std::string& mode);
  /// The same, tied to `request_id`: an agent that confirms or refuses the
  /// change answers with it. The default ignores the id.
  virtual Result<void, AdapterError> set_permission_mode(ManagedProcess& process, const std::string& mode,
                                                         const std::string& request_id);
  /// 12. Changes the model; the default does nothing.
  virtual Result<void, AdapterError> set_model(ManagedProcess& process, const ModelChoice& model);
  /// The same, tied to `request_id` as above. The default ignores the id.
  virtual Result<void, AdapterError> set_model(ManagedProcess& process, const ModelChoice& model,
                                               const std::string& request_id);
  /// 13. The model the live conversation reported, if any.
  virtual std::optional<std::string> current_model() const = 0;
  /// 14. The models the program lists; the default lists none (no list at all).
  virtual Result<std::optional<std::vector<ModelOption>>, AdapterError> list_models_cli();
  /// 15. The permission mode ids the harness offers.
  virtual std::vector<std::string> permission_modes() const = 0;
  /// 16. True when `mode` skips permission prompts (exact comparison).
  virtual bool is_bypass_mode(std::string_view mode) const = 0;
  /// 17. Sets the thinking budget; the default does nothing.
  virtual Result<void, AdapterError> set_thinking_budget(std::optional<std::uint32_t> tokens);
  /// 18. Answers a permission request; the default fails as unsupported.
  virtual Result<void, AdapterError> answer_permission(ManagedProcess& process, const std::string& request_id,
                                                       const PermissionDecision& decision);
  /// 19. Answers the question request `request_id` with every chosen answer
  /// text of each of its questions, in order; the default fails as unsupported.
  virtual Result<void, AdapterError> answer_question(ManagedProcess& process, const std::string& request_id,
                                                     const QuestionAnswers& answers);
  /// 20. Interrupts the running turn.
  virtual Result<void, AdapterError> interrupt_turn(ManagedProcess& process) = 0;
  /// 21. Closes the conversation; the default succeeds without sending anything.
  virtual Result<void, AdapterError> close_session(ManagedProcess& process);
  /// The same with the correlation id an answer would carry: true when a
  /// close request was written and its answer will follow. The default runs
  /// the form above and reports that nothing was written.
  virtual Result<bool, AdapterError> close_session(ManagedProcess& process,
                                                   const std::string& correlation_id);
  /// 22. Steers the running turn; the default fails as unsupported.
  virtual Result<void, AdapterError> write_steer_turn(ManagedProcess& process, const SteerMessage& message);
  /// 23. Turns one trimmed line of the agent's standard output into events
  /// (possibly none), or a parse error. Never blocks on I/O.
  virtual Result<std::vector<AdapterEvent>, AdapterError> parse_line(std::string_view line) = 0;
  /// 24. The assistant message being streamed: its id and its text so far;
  /// none when either is missing.
  virtual std::optional<StreamingSnapshot> streaming_snapshot() const = 0;
  /// 25. Forgets the streamed message.
  virtual void clear_streaming() = 0;
  /// 26. The buffered unfinished text as `Message` events with final rows
  /// (empty when nothing is buffered); clears the buffer.
  virtual std::vector<AdapterEvent> take_streaming_rows() = 0;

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
