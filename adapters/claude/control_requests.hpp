#pragma once

// The lines the Claude Code adapter writes to `claude`'s standard input: a
// user message (a turn or a steer) and control requests. Every object is
// written with its keys in ascending order, compact, one per line.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_event.hpp"
#include "adapters/adapter_types.hpp"

namespace tavrin::adapters::claude {

/// {"message":{"content":<text>,"role":"user"},"type":"user"}.
std::string user_message_line(const std::string& content);

/// {"request":{<extra members>,"subtype":<subtype>},"request_id":<id>,"type":"control_request"}.
std::string control_request_line(const std::string& request_id, std::string_view subtype,
                                 const nlohmann::json& extra);

/// What Claude Code's answer to `initialize` offers.
struct InitializeAnswer {
  /// Set when the answer carries a `models` array.
  std::optional<std::vector<ModelOption>> models;
  /// Set when the answer carries a `commands` array.
  std::optional<std::vector<SlashCommand>> commands;
};

/// Reads the payload of the answer (`response.response`): models with a
/// non-empty `value` (display name defaulting to the value) and commands
/// with a string `name`, in order.
InitializeAnswer read_initialize_answer(const nlohmann::json& payload);

}  // namespace tavrin::adapters::claude
