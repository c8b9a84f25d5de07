#include "cli/commands/output_format.hpp"

#include <fmt/core.h>

#include "core/text.hpp"

namespace tavrin::cli::commands {

Result<OutputFormat, std::string> parse_output_format(std::string_view value) {
  const std::string lower = core::ascii_lower(value);
  if (lower == "text") return OutputFormat::Text;
  if (lower == "json") return OutputFormat::Json;
  return unexpected(fmt::format("Unknown format '{}'. Use 'text' or 'json'.", lower));
}

}  // namespace tavrin::cli::commands
