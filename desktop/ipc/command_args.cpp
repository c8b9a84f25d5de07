#include "desktop/ipc/command_args.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tavrin::desktop::ipc {

using nlohmann::json;

CommandError invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
  return CommandError::internal(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

bool arg_given(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && !args[key].is_null();
}

bool is_unsigned_number(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

Result<std::string, CommandError> required_text(std::string_view command, const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key))
    return unexpected(invalid_arg(command, key, fmt::format("missing required key {}", key)));
  if (!args[key].is_string()) return unexpected(invalid_arg(command, key, "invalid type: expected a string"));
  return args[key].get<std::string>();
}

Result<std::optional<std::string>, CommandError> optional_text(std::string_view command, const json& args,
                                                               const char* key) {
  if (!arg_given(args, key)) return std::optional<std::string>();
  if (!args[key].is_string()) return unexpected(invalid_arg(command, key, "invalid type: expected a string"));
  return std::optional(args[key].get<std::string>());
}

Result<std::uint64_t, CommandError> required_unsigned(std::string_view command, const json& args,
                                                      const char* key, std::uint64_t max) {
  if (!args.is_object() || !args.contains(key))
    return unexpected(invalid_arg(command, key, fmt::format("missing required key {}", key)));
  const json& value = args[key];
  if (!is_unsigned_number(value) || value.get<std::uint64_t>() > max)
    return unexpected(invalid_arg(command, key, "invalid type: expected an unsigned integer"));
  return value.get<std::uint64_t>();
}

Result<std::optional<std::uint64_t>, CommandError> optional_unsigned(std::string_view command,
                                                                     const json& args, const char* key) {
  if (!arg_given(args, key)) return std::optional<std::uint64_t>();
  if (!is_unsigned_number(args[key]))
    return unexpected(invalid_arg(command, key, "invalid type: expected an unsigned integer"));
  return std::optional(args[key].get<std::uint64_t>());
}

}  // namespace tavrin::desktop::ipc
