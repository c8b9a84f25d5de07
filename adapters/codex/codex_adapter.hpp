#pragma once

// The adapter of the Codex command-line agent, run as `codex app-server` and
// spoken to with JSON-RPC 2.0, one message per line: requests and replies go
// to the child's standard input, and everything it prints is read by the
// session's output reader through `parse_line`. Session operations and the
// output reader call it from different threads; the state record is where
// they meet, each field under its own lock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/codex/codex_state.hpp"
#include "adapters/traits.hpp"

namespace tavrin::adapters::codex {

/// The waiter of one steer's acknowledgement; releasing it forgets the steer.
class CodexSteerWaiter {
 public:
  CodexSteerWaiter(core::OneShotReceiver<SteerAck> receiver, std::string key,
                   std::shared_ptr<PendingAcks> acks);
  CodexSteerWaiter(CodexSteerWaiter&&) noexcept = default;
  CodexSteerWaiter& operator=(CodexSteerWaiter&&) noexcept = default;
  ~CodexSteerWaiter();

  /// The acknowledgement, Codex's error ("Protocol error: {}"), "steer ack
  /// canceled" when the entry went away, or "steer ack timeout".
  SteerAck wait(std::chrono::milliseconds limit);
  const std::string& key() const { return key_; }

 private:
  std::optional<core::OneShotReceiver<SteerAck>> receiver_;
  std::string key_;
  std::shared_ptr<PendingAcks> acks_;
};

/// How long the steer of the adapter interface waits for its acknowledgement.
inline constexpr std::chrono::milliseconds kSteerAckTimeout{2000};

/// Codex's approval policy and sandbox for a permission mode, when it knows the mode.
std::optional<std::pair<std::string, std::string>> codex_permission_overrides(std::string_view mode);

class CodexAdapter final : public AgentAdapter {
 public:
  /// All state empty; `cli_path_override` is the configured program path.
  explicit CodexAdapter(std::optional<std::string> cli_path_override = std::nullopt);

  std::string id() const override { return "codex"; }
  std::string display_name() const override { return "Codex"; }
  Result<AgentDetection, AdapterError> detect() override;
  Result<std::shared_ptr<ManagedProcess>, AdapterError> spawn(const SpawnConfig& config) override;
  Result<ConversationStart, AdapterError> begin_conversation(ManagedProcess& process,
                                                             const ConversationSettings& settings) override;
  Result<void, AdapterError> send_turn(ManagedProcess& process, const UserTurn& turn) override;
  Result<void, AdapterError> set_conversation_title(ManagedProcess& process,
                                                    const std::string& title) override;
  /// The model Codex reported for the thread.
  std::optional<std::string> current_model() const override;
  Result<std::optional<std::vector<ModelOption>>, AdapterError> list_models_cli() override;
  /// "default", "auto-review", "full-access".
  std::vector<std::string> permission_modes() const override;
  /// True only for "full-access", compared exactly.
  bool is_bypass_mode(std::string_view mode) const override { return mode == "full-access"; }
  Result<void, AdapterError> answer_permission(ManagedProcess& process, const std::string& request_id,
                                               const PermissionDecision& decision) override;
  /// Writes {"answers": {question id: {"answers": [texts...]}}}; an empty
  /// map answers {"answers": {}}.
  Result<void, AdapterError> answer_question(ManagedProcess& process, const std::string& request_id,
                                             const QuestionAnswers& answers) override;
  Result<void, AdapterError> interrupt_turn(ManagedProcess& process) override;
  /// Steers the active turn and waits up to 2 seconds for Codex to take it.
  Result<void, AdapterError> write_steer_turn(ManagedProcess& process, const SteerMessage& message) override;
  Result<std::vector<AdapterEvent>, AdapterError> parse_line(std::string_view line) override;
  std::optional<StreamingSnapshot> streaming_snapshot() const override;
  void clear_streaming() override;
  std::vector<AdapterEvent> take_streaming_rows() override;
  /// True when the installed Codex is at least 0.117.0; a failed probe and an
  /// older version are logged and keep the derived title.
  bool supports_initial_title(std::string_view session_id) override;
  /// "ultra" falls back to "xhigh" below Codex 0.143.0 or when the version
  /// cannot be probed; any other effort runs as it is.
  std::optional<EffortFallback> reasoning_effort_fallback(std::string_view effort) override;

  /// Writes `turn/steer` for the active turn and hands back its waiter.
  Result<CodexSteerWaiter, AdapterError> start_steer(ManagedProcess& process, const SteerMessage& message);
  /// The state record, shared by the request and the parsing side.
  CodexState& state() { return state_; }
  const CodexState& state() const { return state_; }

 private:
  Result<std::string, AdapterError> start_thread(ManagedProcess& process,
                                                 const ConversationSettings& settings,
                                                 std::vector<AdapterEvent>& events);
  Result<std::string, AdapterError> compose_turn_text(const std::string& message, const UserTurn& turn,
                                                      bool with_overlay);

  CodexState state_;
};

/// The registry's constructor of the "codex" harness.
std::shared_ptr<AgentAdapter> make_codex_adapter(const std::string& cli_path);

}  // namespace tavrin::adapters::codex
