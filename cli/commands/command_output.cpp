#include "cli/commands/command_output.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::cli::commands {

std::string to_pretty_json(const nlohmann::json& value) {
  // Invalid UTF-8 in strings is replaced rather than thrown on.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<CommandOutput, CliError> render_json_output(nlohmann::json value) {
  auto text = to_pretty_json(value);
  return CommandOutput{std::move(text), core::JsonValue(std::move(value))};
}

}  // namespace tavrin::cli::commands
