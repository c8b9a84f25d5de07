#include "cli/commands/output_format.hpp"

#include <fmt/core.h>

namespace tavrin::cli::commands {

Result<OutputFormat, std::string> parse_output_format(std::string_view value) {
  std::string lower(value);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "text") return OutputFormat::Text;
  if (lower == "json") return OutputFormat::Json;
  return unexpected(fmt::format("Unknown format '{}'. Use 'text' or 'json'.", lower));
}

}  // namespace tavrin::cli::commands
