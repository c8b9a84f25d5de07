#pragma once

// Running a child to its end with bounded waits, capturing both output streams:
// the shape of a version probe ("run `prog --version`, wait at most 10 s for
// the exit, then drain each pipe for at most 500 ms").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// How long `run_with_limit` waits.
struct RunLimits {
  /// For the child's exit, counted from the start of the wait.
  std::chrono::milliseconds wait_limit{10'000};
  /// For each output pipe to reach its end after the exit, counted from the
  /// moment its collection starts (both pipes are collected together).
  std::chrono::milliseconds drain_limit{500};
};

/// What a finished child left: its status and its raw output bytes.
struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

/// Failure of `run_with_limit`. A child that exits unsuccessfully is not one.
/// `which` names the pipe ("stdout" or "stderr") for ReadFailed and
/// PipeRemainedOpen; `os_text` is the system's text for SpawnFailed,
/// WaitFailed and ReadFailed (see `os_error_text`).
struct RunError {
  enum class Kind { SpawnFailed, TimedOut, WaitFailed, ReadFailed, PipeRemainedOpen };
  Kind kind;
  std::string message;
  std::string which;
  std::string os_text;
  int os_error = 0;

  /// The snake_case wire code of `kind`.
  std::string_view code() const;
  const std::string& display() const { return message; }
};

/// Starts the child with standard output and error piped (standard input from
/// the null device, or a pipe fed with `input` and then closed), reads both
/// outputs while waiting up to `wait_limit` for the exit, then collects what is
/// left within `drain_limit`. On time-out the child's group is killed and
/// reaped (TimedOut). A pipe a grandchild still holds open gives
/// PipeRemainedOpen; standard output is examined before standard error. A child
/// that stops reading its input (EPIPE) simply ends the input. The child's
/// other options (program, arguments, environment, directory, group) come from
/// `options`; its stream modes there are ignored.
Result<RunOutput, RunError> run_with_limit(const SpawnOptions& options, RunLimits limits,
                                           std::optional<std::string_view> input = std::nullopt);

}  // namespace tavrin::core
