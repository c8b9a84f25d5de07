#pragma once

// How every command of the command line fails: one CliError with a stable
// code, a message, optional details and the exit class the process ends with;
// plus the argument checks and reply readers that all commands share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/runtime_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

/// Process exit statuses.
namespace exit_class {
inline constexpr std::uint8_t kSuccess = 0;
inline constexpr std::uint8_t kFailure = 1;     ///< general failure
inline constexpr std::uint8_t kUsage = 2;       ///< the command line itself is wrong
inline constexpr std::uint8_t kNotRunning = 3;  ///< no engine runs for the data root
inline constexpr std::uint8_t kRefused = 4;     ///< the engine refused, or is not trusted
inline constexpr std::uint8_t kNotFound = 5;    ///< not found
inline constexpr std::uint8_t kTimeout = 6;     ///< a time limit passed
inline constexpr std::uint8_t kRemote = 7;      ///< an operation marked remote failed
}  // namespace exit_class

struct CliError {
  std::string code;     ///< snake_case, stable for scripts
  std::string message;  ///< human-readable
  std::optional<core::JsonValue> details;
  std::uint8_t exit_class = exit_class::kFailure;

  /// Code "usage", exit class 2, no details.
  static CliError usage(std::string message);
  /// A failure of exit class 1 without details.
  static CliError failure(std::string code, std::string message);
  /// The one mapping of runtime failures to command errors.
  static CliError from_runtime_error(const RuntimeError& error);

  /// "{code}: {message}".
  std::string display() const;
};

/// The value unchanged, or usage "{label} must not be empty" when it is only
/// white space.
Result<std::string, CliError> require_non_blank(std::string_view label, std::string_view value);

/// A UUID in any standard text form (not trimmed); usage "invalid {label}: {why}"
/// or "{label} must not be nil".
Result<core::Uuid, CliError> parse_uuid_arg(std::string_view label, std::string_view text);

/// A copy of the reply's `data` member (any value, null included), or
/// invalid_response "runtime success response does not contain data".
Result<nlohmann::json, CliError> take_reply_data(const nlohmann::json& reply);

/// The string `status` of a session status reply, or invalid_response
/// "session status lacks lifecycle status".
Result<std::string, CliError> status_of_reply(const nlohmann::json& data);

/// invalid_response with that message (exit class 1).
CliError invalid_response_error(std::string message);

}  // namespace tavrin::cli::commands
