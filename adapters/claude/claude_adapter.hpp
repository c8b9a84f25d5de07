#pragma once

// The Claude Code adapter: drives `claude` as a child speaking the stream-json
// line protocol. User messages and control requests (initialize, interrupt,
// model, permission mode, thinking budget) go to its standard input as one
// JSON object per line; every line it prints comes back through `parse_line`
// as adapter events: rows, streamed text, tool progress, its conversation id
// and MCP server states, rate limits, turn ends and AI-generated titles.
//
// Permission requests and questions do not pass through here: Claude Code
// asks them through the MCP permission-prompt tool named on its command line.
//
// The session operations and the output reader call one adapter from
// different threads; each piece of state below has its own lock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/traits.hpp"

namespace tavrin::adapters::claude {

/// What the adapter knows of its session: where its account keeps
/// transcripts, the last launch, and the state of the AI-title search.
struct ClaudeSessionState {
  /// `CLAUDE_CONFIG_DIR` of the last launch (or the engine's own folder).
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::string> working_dir;
  /// Where the current conversation's transcript was found.
  std::optional<std::filesystem::path> transcript_path;
  /// Claude Code's own conversation id, from the last `SessionStarted`.
  std::optional<std::string> session_id;
  /// The last title surfaced as an event.
  std::optional<std::string> ai_title;
  std::optional<std::chrono::steady_clock::time_point> title_checked_at;
  std::optional<std::chrono::steady_clock::time_point> session_seen_at;
  bool title_found = false;
};

/// "plan", "default", "acceptEdits", "auto", "bypassPermissions".
std::vector<std::string> claude_permission_modes();

class ClaudeAdapter final : public AgentAdapter {
 public:
  using Clock = std::chrono::steady_clock;

  /// Over the configured program path (empty: found at spawn); the
  /// configuration folder starts as the engine's own (`CLAUDE_CONFIG_DIR`,
  /// else `~/.claude`).
  explicit ClaudeAdapter(std::string cli_path);
  /// With an explicit starting configuration folder and monotonic clock (tests).
  ClaudeAdapter(std::string cli_path, std::optional<std::filesystem::path> config_dir,
                std::function<Clock::time_point()> now);

  std::string id() const override { return "claude-code"; }
  std::string display_name() const override { return "Claude Code"; }
  /// The program and its version; a detection failure is DetectionFailed
  /// carrying the outcome's message.
  Result<AgentDetection, AdapterError> detect() override;
  /// Starts `claude` with `build_args`, the working directory, prompt-free
  /// git settings and the launch's environment; all three streams piped.
  Result<std::shared_ptr<ManagedProcess>, AdapterError> spawn(const SpawnConfig& config) override;
  /// Sends `initialize` and reads at most 16 lines for its answer: the models
  /// and slash commands Claude Code offers. No answer is not an error. A
  /// resumed conversation that Claude Code ends at once with an error result
  /// (the conversation is gone) fails with ResumeFailed.
  Result<ConversationStart, AdapterError> begin_conversation(ManagedProcess& process,
                                                             const ConversationSettings& settings) override;
  /// Writes the user message line.
  Result<void, AdapterError> send_turn(ManagedProcess& process, const UserTurn& turn) override;
  /// Control request `set_permission_mode`.
  Result<void, AdapterError> set_permission_mode(ManagedProcess& process, const std::string& mode) override;
  /// Control request `set_model` (an empty model is sent as null).
  Result<void, AdapterError> set_model(ManagedProcess& process, const ModelChoice& model) override;
  std::optional<std::string> current_model() const override { return std::nullopt; }
  std::vector<std::string> permission_modes() const override { return claude_permission_modes(); }
  /// True for "bypassPermissions" and "dontAsk" (exact).
  bool is_bypass_mode(std::string_view mode) const override;
  /// Control request `set_max_thinking_tokens` to the process this adapter
  /// last started; Unsupported when it is gone.
  Result<void, AdapterError> set_thinking_budget(std::optional<std::uint32_t> tokens) override;
  /// The same on a process the caller holds.
  Result<void, AdapterError> set_thinking_budget(ManagedProcess& process,
                                                 std::optional<std::uint32_t> tokens);
  /// Control request `interrupt`.
  Result<void, AdapterError> interrupt_turn(ManagedProcess& process) override;
  /// A further user message while the turn runs; nothing to wait for.
  Result<void, AdapterError> write_steer_turn(ManagedProcess& process, const SteerMessage& message) override;
  /// Never fails and never returns an empty list.
  Result<std::vector<AdapterEvent>, AdapterError> parse_line(std::string_view line) override;
  std::optional<StreamingSnapshot> streaming_snapshot() const override;
  void clear_streaming() override;
  /// The streamed text as one assistant row, forgotten afterwards.
  std::vector<AdapterEvent> take_streaming_rows() override;

  /// The argument list of a launch (program name not included). Spawn error
  /// when the system's MCP server comes without its configuration file.
  static Result<std::vector<std::string>, AdapterError> build_args(const SpawnConfig& config);
  /// The rows of a line by the typed path (unreadable lines become warning rows).
  std::vector<core::SessionRow> parse_typed_line(std::string_view line);
  /// The duplicate filter: false for an assistant row of a message already
  /// written this turn, or a tool call already written this turn.
  bool keep_row(const core::SessionRow& row);

  const std::string& cli_path() const { return cli_path_; }
  /// The configuration folder the title search uses (a copy).
  std::optional<std::filesystem::path> config_dir() const;
  /// A copy of the session state.
  ClaudeSessionState session_state() const;

 private:
  std::vector<AdapterEvent> parse_fast(const nlohmann::json& value, bool& taken);
  std::optional<AdapterEvent> lift_title(const std::vector<AdapterEvent>& events);
  void note_launch(const SpawnConfig& config);

  std::string cli_path_;
  std::function<Clock::time_point()> now_;

  mutable std::mutex streamed_text_mutex_;
  std::string streamed_text_;
  mutable std::mutex streamed_id_mutex_;
  std::optional<std::string> streamed_message_id_;
  std::mutex seen_keys_mutex_;
  std::set<std::string> seen_keys_;
  mutable std::mutex session_mutex_;
  ClaudeSessionState session_;
  std::mutex process_mutex_;
  std::weak_ptr<ManagedProcess> process_;
};

/// The `claude-code` entry of the built-in constructors.
std::shared_ptr<AgentAdapter> make_claude_adapter(const std::string& cli_path);

}  // namespace tavrin::adapters::claude
