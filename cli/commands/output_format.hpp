#pragma once

// The `--format` value of the session, worker and agent commands.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::cli::commands {

enum class OutputFormat { Text, Json };

/// "text" or "json" in any ASCII case; else the message
/// "Unknown format '{}'. Use 'text' or 'json'." with the lowercased value.
Result<OutputFormat, std::string> parse_output_format(std::string_view value);

}  // namespace tavrin::cli::commands
