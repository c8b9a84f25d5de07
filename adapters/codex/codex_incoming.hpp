#pragma once

// One Codex app-server message, classified: what it is and the fields read
// from it, with the fallbacks and defaults applied. Classification changes no
// state and makes no events; the line parser decides what each kind does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_error.hpp"
#include "adapters/adapter_event.hpp"
#include "adapters/codex/codex_records.hpp"
#include "core/jsonrpc_message.hpp"
#include "core/result.hpp"

namespace tavrin::adapters::codex {

struct CodexIncoming {
  /// A finished session row built from an item or a plan update.
  struct Row {
    core::SessionRow row;
  };
  /// The message had an id and no method.
  struct Response {};
  /// An approval (or other) request of Codex; the whole message.
  struct ServerRequest {
    core::JsonRpcIncoming message;
  };
  /// "item/tool/requestUserInput"; the whole message.
  struct UserInputRequest {
    core::JsonRpcIncoming message;
  };
  struct ServerRequestResolved {
    core::JsonValue request_id;
  };
  struct PlanItem {
    std::string item_id;
    std::string text;
  };
  struct TurnCompleted {
    CodexTurnRecord turn;
    std::optional<std::string> thread_id;
  };
  struct TokenUsageUpdated {
    std::string thread_id;
    std::optional<std::string> turn_id;
    std::optional<CodexTokenUsage> usage;
  };
  struct RateLimitsUpdated {
    RateLimitSnapshot snapshot;
    std::uint64_t observed_at_ms = 0;
  };
  struct AgentError {
    std::string message;
    std::optional<std::string> error_code;
    /// The message as read, when unwrapping changed it.
    std::optional<std::string> raw_message;
    std::optional<std::string> thread_id;
    std::optional<std::string> turn_id;
    bool will_retry = false;
  };
  struct TurnStarted {
    std::string turn_id;
    std::optional<std::string> thread_id;
  };
  struct ThreadNameUpdated {
    std::string thread_id;
    std::optional<std::string> name;
  };
  struct McpServerStatus {
    std::string name;
    std::string status;
    std::optional<std::string> thread_id;
    std::optional<std::string> error;
  };
  struct ModelRerouted {
    std::optional<std::string> thread_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> from_model;
    std::optional<std::string> to_model;
    std::optional<std::string> reason;
  };
  /// The line yields no value.
  struct Nothing {};

  std::variant<Row, Response, ServerRequest, UserInputRequest, ServerRequestResolved, PlanItem, TurnCompleted,
               TokenUsageUpdated, RateLimitsUpdated, AgentError, TurnStarted, ThreadNameUpdated,
               McpServerStatus, ModelRerouted, Nothing>
      value;
};

/// Classifies one line: the Json kind when it is not a JSON-RPC message, the
/// Protocol kind for a notification missing a required member.
Result<CodexIncoming, AdapterError> classify_codex_message(std::string_view line);
/// The same for a line already parsed into `value`.
Result<CodexIncoming, AdapterError> classify_codex_value(const nlohmann::json& value);

}  // namespace tavrin::adapters::codex
