#pragma once

// The error object of the front end's commands, tagged by `kind`.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::desktop::ipc {

struct CommandError {
  enum class Kind { Internal, ValidationError };
  Kind kind = Kind::Internal;
  std::string message;
  /// ValidationError only: the argument at fault.
  std::optional<std::string> field;

  static CommandError internal(std::string message) {
    return {Kind::Internal, std::move(message), std::nullopt};
  }
  static CommandError validation(std::string field, std::string message) {
    return {Kind::ValidationError, std::move(message), std::move(field)};
  }

  /// "internal" or "validation_error".
  std::string_view code() const { return kind == Kind::Internal ? "internal" : "validation_error"; }
  const std::string& display() const { return message; }
  /// `{"kind": ..., "message": ...}` with `field` for validation errors.
  nlohmann::json to_json() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

}  // namespace tavrin::desktop::ipc
