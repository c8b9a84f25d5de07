#pragma once

// Reading a command's camelCase arguments the way the window shell refuses
// them: a missing or ill-typed argument is an `internal` error naming the
// key and the command ("invalid args `{key}` for command `{command}`: ...").
// A null value counts as absent for the optional readers.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "desktop/ipc/command_error.hpp"

namespace tavrin::desktop::ipc {

/// The refusal of argument `key` of `command`, saying `why`.
CommandError invalid_arg(std::string_view command, std::string_view key, std::string_view why);

/// True when `args` is an object holding a non-null `key`.
bool arg_given(const nlohmann::json& args, const char* key);

/// A non-negative integer value (signed or unsigned in the JSON).
bool is_unsigned_number(const nlohmann::json& value);

Result<std::string, CommandError> required_text(std::string_view command, const nlohmann::json& args,
                                                const char* key);
Result<std::optional<std::string>, CommandError> optional_text(std::string_view command,
                                                               const nlohmann::json& args, const char* key);
/// An unsigned integer no larger than `max`.
Result<std::uint64_t, CommandError> required_unsigned(
    std::string_view command, const nlohmann::json& args, const char* key,
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
Result<std::optional<std::uint64_t>, CommandError> optional_unsigned(std::string_view command,
                                                                     const nlohmann::json& args,
                                                                     const char* key);

}  // namespace tavrin::desktop::ipc
