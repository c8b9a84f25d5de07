#pragma once

// The error of a process or descriptor operation.

#include <string>
#include <string_view>

namespace tavrin::core {

/// Failure of a process operation. For operating-system failures `message` is
/// the system's text in the form of `os_error_text` and `os_error` the errno.
struct ProcessError {
  enum class Kind { SpawnFailed, SignalFailed, WaitFailed, IoFailed, NoOwnGroup };
  Kind kind;
  std::string message;
  int os_error = 0;

  /// The snake_case wire code of `kind`.
  std::string_view code() const;
  const std::string& display() const { return message; }

  /// An error of `kind` whose text is `os_error_text(errno_value)`.
  static ProcessError from_os(Kind kind, int errno_value);
};

}  // namespace tavrin::core
