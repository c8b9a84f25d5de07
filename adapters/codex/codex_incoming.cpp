#include "adapters/codex/codex_incoming.hpp"

#include <nlohmann/json.hpp>

#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace tavrin::adapters::codex {

namespace {

using core::json_member;
using core::json_text;
using nlohmann::json;
using Incoming = CodexIncoming;

constexpr std::string_view kParserTarget = "tavrin_adapters::codex::parser";

std::optional<std::string> non_empty(const json& object, std::string_view key) {
  auto text = json_text(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

Incoming wrap(auto value) {
  return Incoming{std::move(value)};
}

Result<Incoming, AdapterError> classify_notification(const std::string& method, const json& params) {
  if (method == "error") {
    std::optional<std::string> read;
    if (const json* error = json_member(params, "error")) read = json_text(*error, "message");
    if (!read) read = json_text(params, "message");
    const std::string message_read = read.value_or("Codex reported an error");
    UnwrappedError unwrapped = unwrap_codex_error_text(message_read);
    Incoming::AgentError error;
    error.raw_message = unwrapped.message != message_read ? std::optional(message_read) : std::nullopt;
    error.message = std::move(unwrapped.message);
    error.error_code = std::move(unwrapped.code);
    const json* retry = json_member(params, "willRetry");
    error.will_retry = retry && *retry == true;
    error.turn_id = non_empty(params, "turnId");
    error.thread_id = non_empty(params, "threadId");
    return wrap(std::move(error));
  }
  if (method == "turn/started") {
    std::optional<std::string> turn_id;
    if (const json* turn = json_member(params, "turn")) turn_id = json_text(*turn, "id");
    if (!turn_id) turn_id = json_text(params, "turnId");
    if (!turn_id) turn_id = json_text(params, "turn_id");
    if (!turn_id) {
      log::warn(kParserTarget,
                "Codex turn/started notification missing turn id; not tracking active_turn_id for this turn");
      return wrap(Incoming::Nothing{});
    }
    return wrap(Incoming::TurnStarted{std::move(*turn_id), non_empty(params, "threadId")});
  }
  if (method == "turn/completed") {
    const json* turn = json_member(params, "turn");
    return wrap(Incoming::TurnCompleted{read_codex_turn_record(turn ? *turn : json()),
                                        non_empty(params, "threadId")});
  }
  if (method == "item/started" || method == "item/completed") {
    CodexItemOutcome outcome = read_codex_item(params, method == "item/completed");
    if (auto* row = std::get_if<core::SessionRow>(&outcome)) return wrap(Incoming::Row{std::move(*row)});
    if (auto* plan = std::get_if<CodexPlanItem>(&outcome))
      return wrap(Incoming::PlanItem{std::move(plan->item_id), std::move(plan->text)});
    return wrap(Incoming::Nothing{});
  }
  if (method == "turn/plan/updated") {
    const json* plan = json_member(params, "plan");
    return wrap(Incoming::Row{build_codex_plan_snapshot_row(
        plan && plan->is_array() ? *plan : json::array(), json_text(params, "explanation"),
        non_empty(params, "threadId"), non_empty(params, "turnId"))});
  }
  if (method == "thread/name/updated") {
    auto thread = non_empty(params, "threadId");
    if (!thread) return unexpected(AdapterError::protocol("Codex thread/name/updated missing threadId"));
    return wrap(Incoming::ThreadNameUpdated{std::move(*thread), json_text(params, "threadName")});
  }
  if (method == "serverRequest/resolved") {
    const json* request_id = json_member(params, "requestId");
    if (!request_id)
      return unexpected(AdapterError::protocol("Codex serverRequest/resolved missing requestId"));
    return wrap(Incoming::ServerRequestResolved{core::JsonValue(*request_id)});
  }
  if (method == "thread/tokenUsage/updated") {
    auto thread = non_empty(params, "threadId");
    if (!thread)
      return unexpected(AdapterError::protocol("Codex thread/tokenUsage/updated missing threadId"));
    const json* usage = json_member(params, "tokenUsage");
    return wrap(Incoming::TokenUsageUpdated{std::move(*thread), non_empty(params, "turnId"),
                                            usage ? read_codex_token_usage(*usage) : std::nullopt});
  }
  if (method == "account/rateLimits/updated") {
    const json* limits = json_member(params, "rateLimits");
    if (!limits) limits = json_member(params, "rate_limits");
    std::optional<RateLimitSnapshot> snapshot = limits ? read_codex_rate_limits(*limits) : std::nullopt;
    if (!snapshot || (snapshot->windows.empty() && !snapshot->plan_type)) {
      log::debug(kParserTarget, "Codex account/rateLimits/updated carried no account-bucket windows");
      return wrap(Incoming::Nothing{});
    }
    const std::int64_t now = core::now_ms();
    return wrap(Incoming::RateLimitsUpdated{std::move(*snapshot),
                                            static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0))});
  }
  if (method == "mcpServer/startupStatus/updated") {
    auto name = json_text(params, "name");
    if (!name) return wrap(Incoming::Nothing{});
    return wrap(Incoming::McpServerStatus{std::move(*name), json_text(params, "status").value_or("pending"),
                                          non_empty(params, "threadId"), json_text(params, "error")});
  }
  if (method == "model/rerouted") {
    return wrap(Incoming::ModelRerouted{non_empty(params, "threadId"), non_empty(params, "turnId"),
                                        non_empty(params, "fromModel"), non_empty(params, "toModel"),
                                        non_empty(params, "reason")});
  }
  if (method == "thread/started" || method == "thread/goal/updated" || method == "item/plan/delta" ||
      method == "item/reasoning/textDelta" || method == "item/agentMessage/delta" ||
      method == "item/commandExecution/outputDelta" || method.starts_with("codex/event/"))
    return wrap(Incoming::Nothing{});
  log::warn(kParserTarget, "Unknown Codex JSON-RPC notification: {}", method);
  return wrap(Incoming::Nothing{});
}

}  // namespace

Result<CodexIncoming, AdapterError> classify_codex_value(const json& value) {
  auto message = core::JsonRpcIncoming::from_value(value);
  if (!message) return unexpected(AdapterError::json(std::move(message.error())));
  if (message->id && message->method) {
    if (*message->method == "item/tool/requestUserInput")
      return wrap(Incoming::UserInputRequest{std::move(*message)});
    return wrap(Incoming::ServerRequest{std::move(*message)});
  }
  if (message->id) return wrap(Incoming::Response{});
  if (!message->method) return wrap(Incoming::Nothing{});
  const json empty = json::object();
  const json& params = message->params ? message->params->get() : empty;
  return classify_notification(*message->method, params);
}

Result<CodexIncoming, AdapterError> classify_codex_message(std::string_view line) {
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) {
    auto parsed = core::JsonRpcIncoming::deserialize(line);
    return unexpected(AdapterError::json(parsed ? std::string("invalid JSON") : std::move(parsed.error())));
  }
  return classify_codex_value(value);
}

}  // namespace tavrin::adapters::codex
