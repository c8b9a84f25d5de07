#include "adapters/adapter_event.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::adapters {

nlohmann::json normalized_usage_value(const NormalizedUsage& usage) {
  nlohmann::json value = nlohmann::json::object();
  const auto put = [&](std::string_view key, const std::optional<std::uint64_t>& count) {
    if (count) value[std::string(key)] = *count;
  };
  put("input_tokens", usage.input_tokens);
  put("cached_input_tokens", usage.cached_input_tokens);
  put("cache_creation_input_tokens", usage.cache_creation_input_tokens);
  put("output_tokens", usage.output_tokens);
  put("reasoning_output_tokens", usage.reasoning_output_tokens);
  put("total_tokens", usage.total_tokens);
  if (usage.semantics)
    value["semantics"] = *usage.semantics == UsageSemantics::Cumulative ? "cumulative" : "per_turn";
  if (usage.token_shape)
    value["token_shape"] = *usage.token_shape == TokenShape::Additive ? "additive" : "inclusive";
  put("current_context_tokens", usage.current_context_tokens);
  put("model_context_window", usage.model_context_window);
  return value;
}

std::string_view AdapterEvent::name() const {
  static constexpr std::string_view kNames[] = {"Message",
                                                "TextDelta",
                                                "PermissionRequest",
                                                "QuestionRequest",
                                                "RequestCancelled",
                                                "PlanProposed",
                                                "TurnComplete",
                                                "TurnStarted",
                                                "AgentSessionIdentified",
                                                "SlashCommandsDiscovered",
                                                "McpServersStatus",
                                                "ModelsDiscovered",
                                                "CurrentModelUpdated",
                                                "JsonRpcResponse",
                                                "ModeStateUpdated",
                                                "ModeChangeRejected",
                                                "SessionInfoUpdated",
                                                "SessionCloseResponse",
                                                "ToolProgress",
                                                "RateLimitsUpdated",
                                                "UsageUpdated",
                                                "Ignored"};
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);
  return kNames[value.index()];
}

}  // namespace tavrin::adapters
