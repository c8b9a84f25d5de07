#pragma once

// What a command hands back for printing: the text of plain output and the
// value of the JSON output envelope.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/cli_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

struct CommandOutput {
  std::string text;       ///< printed in text mode (a newline is added when missing)
  core::JsonValue value;  ///< the envelope's `result` in JSON mode
};

/// The value written with two-space indentation (no trailing newline) and the
/// value itself; serialization_error "cannot serialize output: {}" on failure.
Result<CommandOutput, CliError> render_json_output(nlohmann::json value);

/// The value with line breaks and two-space indentation, members in key order.
std::string to_pretty_json(const nlohmann::json& value);

}  // namespace tavrin::cli::commands
