#pragma once

// What an adapter's line parser makes of one line of its agent's output: a
// list of `AdapterEvent`s that the session's output reader applies one after
// the other. Every adapter (Claude Code, Codex, ACP) speaks this one set of
// 22 events, in this declaration order; adapters never write the session log
// themselves, the reader does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_types.hpp"
#include "core/json_value.hpp"
#include "core/session_row.hpp"
#include "core/work_item.hpp"

namespace tavrin::adapters {

/// The agent's own session record (its conversation id, one value the engine
/// keeps for it, and metadata): the record the work item stores.
using AgentSessionRecord = core::HarnessConversationState;

/// Whether usage counts add up over the agent's session or cover the latest turn.
enum class UsageSemantics { Cumulative, PerTurn };
/// Whether cached and reasoning counts come on top of input and output or inside them.
enum class TokenShape { Additive, Inclusive };

/// Token usage as the adapters report it; every field may be absent.
struct NormalizedUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> cached_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> reasoning_output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<UsageSemantics> semantics;
  std::optional<TokenShape> token_shape;
  std::optional<std::uint64_t> current_context_tokens;
  std::optional<std::uint64_t> model_context_window;

  friend bool operator==(const NormalizedUsage&, const NormalizedUsage&) = default;
};

/// The JSON object of the present fields ("cumulative"/"per_turn",
/// "additive"/"inclusive" for the two enumerations). Never fails.
nlohmann::json normalized_usage_value(const NormalizedUsage& usage);

/// One limit window of a provider account.
struct RateLimitWindow {
  /// The window's name ("codex", "codex:secondary", "session", ...).
  std::string id;
  std::optional<double> used_percent;
  std::optional<std::uint32_t> window_minutes;
  std::optional<std::uint64_t> resets_at_ms;
  std::optional<std::string> scope_model_id;
  std::optional<std::string> scope_model_display_name;

  friend bool operator==(const RateLimitWindow&, const RateLimitWindow&) = default;
};

/// The limit windows of an account and its plan, as one report gave them.
struct RateLimitSnapshot {
  std::vector<RateLimitWindow> windows;
  std::optional<std::string> plan_type;

  friend bool operator==(const RateLimitSnapshot&, const RateLimitSnapshot&) = default;
};

/// One choice of a question the agent asks.
struct CodexUserInputOption {
  std::string label;
  std::string description;

  friend bool operator==(const CodexUserInputOption&, const CodexUserInputOption&) = default;
};

/// One question the agent asks the user.
struct CodexUserInputQuestion {
  std::string id;
  std::string header;
  std::string question;
  std::vector<CodexUserInputOption> options;
  /// A free-form answer is allowed.
  bool is_other = false;
  /// The answer is secret.
  bool is_secret = false;

  friend bool operator==(const CodexUserInputQuestion&, const CodexUserInputQuestion&) = default;
};

/// A slash command the agent offers.
struct SlashCommand {
  std::string name;
  std::optional<std::string> description;

  friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

/// The start-up state of one of the agent's MCP servers.
struct McpServerStatus {
  std::string name;
  std::string status;

  friend bool operator==(const McpServerStatus&, const McpServerStatus&) = default;
};

/// The agent's mode state: the current mode, the modes it offers, and one
/// text of the adapter's own that travels with them unchanged.
struct ModeState {
  std::string current_mode_id;
  std::vector<ModeInfo> available_modes;
  std::optional<std::string> note;

  friend bool operator==(const ModeState&, const ModeState&) = default;
};

/// A session's cost in a currency.
struct SessionCost {
  std::string currency;
  double amount = 0;

  friend bool operator==(const SessionCost&, const SessionCost&) = default;
};

struct AdapterEvent {
  /// A complete session row, stored as built (the writer gives the sequence).
  struct Message {
    core::SessionRow row;
  };
  /// A streamed chunk of agent text; the reader ignores it.
  struct TextDelta {
    std::string text;
  };
  struct PermissionRequest {
    /// The agent's own request id; answers quote it.
    std::string request_id;
    std::string tool_name;
    std::string description;
    std::optional<core::JsonValue> details;
  };
  struct QuestionRequest {
    std::string request_id;
    std::vector<CodexUserInputQuestion> questions;
    std::optional<std::uint64_t> auto_resolution_ms;
  };
  /// The agent withdrew a pending question.
  struct RequestCancelled {
    std::string request_id;
  };
  /// A native plan for the user to review.
  struct PlanProposed {
    std::string plan_id;
    std::string plan_text;
  };
  struct TurnComplete {
    /// The agent's own completion record, when it has one.
    std::optional<core::JsonValue> completion;
  };
  struct TurnStarted {
    std::string turn_id;
  };
  struct AgentSessionIdentified {
    AgentSessionRecord record;
  };
  struct SlashCommandsDiscovered {
    std::vector<SlashCommand> commands;
  };
  struct McpServersStatus {
    std::vector<McpServerStatus> servers;
  };
  struct ModelsDiscovered {
    std::vector<ModelOption> models;
  };
  struct CurrentModelUpdated {
    std::optional<std::string> correlation_id;
    /// None: no model reported (clears the session's).
    std::optional<std::string> model;
  };
  /// A reply the engine owes the agent for one of its own requests.
  struct JsonRpcResponse {
    core::JsonValue id;
    core::JsonValue result;
  };
  struct ModeStateUpdated {
    ModeState state;
    std::optional<std::string> correlation_id;
  };
  struct ModeChangeRejected {
    std::string correlation_id;
    /// The mode that was asked for.
    std::string mode_id;
    std::string error;
  };
  /// A title or activity time of the agent's conversation.
  struct SessionInfoUpdated {
    std::optional<std::string> title;
    /// RFC 3339 text as the agent sent it.
    std::optional<std::string> updated_at;
    /// The title came from the session-title tool: push it to the agent's own session.
    bool from_title_tool = false;
  };
  struct SessionCloseResponse {
    std::string correlation_id;
    std::optional<std::string> error;
  };
  struct ToolProgress {
    std::string tool_use_id;
    std::string tool_name;
    std::optional<std::string> parent_tool_use_id;
    double elapsed_time_seconds = 0;
  };
  struct RateLimitsUpdated {
    RateLimitSnapshot snapshot;
    /// When the line was read, milliseconds since the Unix epoch.
    std::uint64_t observed_at_ms = 0;
  };
  struct UsageUpdated {
    NormalizedUsage usage;
    std::optional<double> total_cost_usd;
    std::optional<SessionCost> cost;
  };
  /// The line yields nothing.
  struct Ignored {};

  using Variant =
      std::variant<Message, TextDelta, PermissionRequest, QuestionRequest, RequestCancelled, PlanProposed,
                   TurnComplete, TurnStarted, AgentSessionIdentified, SlashCommandsDiscovered,
                   McpServersStatus, ModelsDiscovered, CurrentModelUpdated, JsonRpcResponse, ModeStateUpdated,
                   ModeChangeRejected, SessionInfoUpdated, SessionCloseResponse, ToolProgress,
                   RateLimitsUpdated, UsageUpdated, Ignored>;

  Variant value;

  /// Builds the event from one of its variants (`AdapterEvent(AdapterEvent::Ignored{})`).
  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, AdapterEvent> && std::constructible_from<Variant, T&&>)
      AdapterEvent(T&& variant)  // NOLINT: implicit on purpose, parsers return variants directly
      : value(std::forward<T>(variant)) {}

  /// The variant if it is a `T`, else null.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
  /// True when the event is a `T`.
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  /// The variant's name ("Message", "TurnComplete", ...), for logs.
  std::string_view name() const;
};

}  // namespace tavrin::adapters
